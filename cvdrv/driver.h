#pragma once
// The driver's entry and exit, its dispatch routines and the control device
// "\Device\Cvdrv" ("\\.\cvdrv" to user mode).
#include <string_view>

#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/device.h"

namespace cvdrv {

using cv::kernel::Device;
using cv::kernel::DriverObject;

inline constexpr std::u16string_view kControlDeviceName = u"\\Device\\Cvdrv";
inline constexpr std::u16string_view kControlLinkName = u"\\DosDevices\\Cvdrv";

// Loads the driver: log, gateway, request buffers, control device.
NTSTATUS DriverEntry(DriverObject& driver, std::u16string_view registryPath);
void UnloadDriver(DriverObject& driver);

// The driver's one gateway to the mount service.
IcgGateway& DriverGateway();

NTSTATUS vdrCreateControlDevice(DriverObject& driver, std::u16string_view parametersPath);
NTSTATUS vdrDispatchCreateClose(Device& device, Request& request);
NTSTATUS vdrDispatchDeviceControl(Device& device, Request& request);
// Control codes of the control device other than the gateway's.
NTSTATUS ControlDeviceControl(Device& device, Request& request);

}  // namespace cvdrv

#pragma once
// The object namespace of device names and symbolic links. "\??\" and
// "\DosDevices\" name the same folder of links; user mode reaches it as
// "\\.\". Names compare case-insensitively.
#include <string>
#include <string_view>

#include "platform/kernel/ntstatus.h"

namespace cv::kernel {

class Device;

NTSTATUS CreateSymbolicLink(std::u16string_view link, std::u16string_view target);
NTSTATUS DeleteSymbolicLink(std::u16string_view link);

// The device a name leads to, following one link: "\Device\Cvdrv",
// "\DosDevices\Cvdrv", "\??\cvdrv" or the user-mode "\\.\cvdrv". Null when
// nothing is there.
Device* ResolveDevice(std::u16string_view name);

// Used by the driver object for device names.
NTSTATUS RegisterDeviceName(std::u16string_view name, Device* device);
void UnregisterDeviceName(std::u16string_view name);

}  // namespace cv::kernel

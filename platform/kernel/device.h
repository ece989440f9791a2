#pragma once
// Driver and device objects. A driver has a table of dispatch routines, one
// per major function, and an unload routine; its devices carry a zeroed
// extension of the driver's own type and a name in the object namespace
// ("\Device\Cvdrv"), which symbolic links ("\DosDevices\Cvdrv") point at.
#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/request.h"

namespace cv::kernel {

class DriverObject;

class Device {
public:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    DriverObject& driver() const { return driver_; }
    const std::u16string& name() const { return name_; }
    uint32_t deviceType() const { return deviceType_; }
    void* extension() const { return extension_.get(); }
    template <class Extension>
    Extension* ExtensionAs() const {
        return static_cast<Extension*>(extension_.get());
    }
    // False once the driver deleted the device; requests to it then fail.
    bool IsLive() const;

private:
    friend class DriverObject;
    using ExtensionPtr = std::unique_ptr<void, void (*)(void*)>;
    Device(DriverObject& driver, std::u16string name, uint32_t deviceType, ExtensionPtr extension)
        : driver_(driver), name_(std::move(name)), deviceType_(deviceType), extension_(std::move(extension)) {}

    DriverObject& driver_;
    const std::u16string name_;
    const uint32_t deviceType_;
    ExtensionPtr extension_;
    bool live_ = true;
};

using DispatchRoutine = std::function<NTSTATUS(Device&, Request&)>;

class DriverObject {
public:
    explicit DriverObject(std::u16string serviceName) : serviceName_(std::move(serviceName)) {}
    DriverObject(const DriverObject&) = delete;
    DriverObject& operator=(const DriverObject&) = delete;
    ~DriverObject();

    // The driver's service key as the kernel names it:
    // "\Registry\Machine\System\CurrentControlSet\Services\<name>".
    std::u16string RegistryPath() const;

    std::array<DispatchRoutine, kMajorFunctionCount> majorFunction;
    std::function<void(DriverObject&)> unload;

    // Creates a named device (an empty name makes an unnamed one) with a
    // value-initialised extension; STATUS_OBJECT_NAME_COLLISION when the name is taken.
    template <class Extension>
    NTSTATUS CreateDevice(std::u16string_view name, uint32_t deviceType, Device*& out) {
        return AddDevice(name, deviceType,
                         Device::ExtensionPtr(new Extension(), [](void* e) { delete static_cast<Extension*>(e); }),
                         out);
    }
    // Removes the device's name and retires it; the memory stays valid for
    // holders of a reference (see Reference) until they let go.
    void DeleteDevice(Device* device);
    std::vector<Device*> Devices() const;
    // A reference that keeps a device's memory alive (an open handle).
    std::shared_ptr<Device> Reference(Device* device) const;

    // Sends the request to its dispatch routine; one the driver does not
    // handle is completed with STATUS_INVALID_DEVICE_REQUEST.
    NTSTATUS Dispatch(Device& device, Request& request);

    // A device registered for shutdown notification gets IRP_MJ_SHUTDOWN when
    // the system shuts down, while its users are still connected. Deleting
    // the device ends its registration.
    void RegisterShutdownNotification(Device* device);
    void UnregisterShutdownNotification(Device* device);
    // The system shuts down: IRP_MJ_SHUTDOWN to each registered device in
    // turn, each waited for until its request has completed.
    void SendShutdownNotifications();

private:
    friend class Device;
    NTSTATUS AddDevice(std::u16string_view name, uint32_t deviceType, Device::ExtensionPtr extension, Device*& out);

    const std::u16string serviceName_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<Device>> devices_;
    std::vector<Device*> shutdownNotified_;
};

}  // namespace cv::kernel

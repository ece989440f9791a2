/*
 * Keeps a driver's devices as shared_ptrs under one mutex, so Reference can hand out ownership
 * that outlives DeleteDevice, which only clears `live_` and drops the driver's own references. A
 * device's name is claimed in the object namespace before the device joins the list. Dispatch
 * refuses retired devices before it consults the major-function table.
 */
#include "platform/kernel/device.h"

#include <algorithm>

#include "platform/kernel/object_namespace.h"
#include "platform/kernel/sync.h"

namespace cv::kernel {

Device::~Device() = default;

bool Device::IsLive() const {
    // `live_` is written under the driver's lock in DeleteDevice, so it is read under the same
    // lock.
    std::lock_guard held(driver_.lock_);
    return live_;
}

DriverObject::~DriverObject() {
    // Devices() returns a copy, so DeleteDevice erasing entries from devices_ does not disturb
    // this loop.
    for (Device* device : Devices()) {
        DeleteDevice(device);
    }
}

std::u16string DriverObject::RegistryPath() const {
    return u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + serviceName_;
}

NTSTATUS DriverObject::AddDevice(std::u16string_view name, uint32_t deviceType, Device::ExtensionPtr extension,
                                 Device*& out) {
    out = nullptr;
    std::shared_ptr<Device> device(new Device(*this, std::u16string(name), deviceType, std::move(extension)));
    // The name is claimed before the device is listed; on a collision the function returns with
    // `out` null, and the only shared_ptr frees the new device.
    if (!name.empty()) {
        if (NTSTATUS status = RegisterDeviceName(name, device.get()); !NT_SUCCESS(status)) {
            return status;
        }
    }
    std::lock_guard held(lock_);
    devices_.push_back(device);
    out = device.get();
    return STATUS_SUCCESS;
}

void DriverObject::DeleteDevice(Device* device) {
    if (device == nullptr) {
        return;
    }
    if (!device->name().empty()) {
        UnregisterDeviceName(device->name());
    }
    std::lock_guard held(lock_);
    // Erasing from shutdownNotified_ ends the registration, and erasing from devices_ drops the
    // driver's reference, while a Reference still held keeps the memory.
    device->live_ = false;
    std::erase(shutdownNotified_, device);
    std::erase_if(devices_, [device](const std::shared_ptr<Device>& d) { return d.get() == device; });
}

std::vector<Device*> DriverObject::Devices() const {
    std::lock_guard held(lock_);
    std::vector<Device*> out;
    for (const auto& device : devices_) {
        out.push_back(device.get());
    }
    return out;
}

std::shared_ptr<Device> DriverObject::Reference(Device* device) const {
    std::lock_guard held(lock_);
    for (const auto& d : devices_) {
        if (d.get() == device) {
            return d;
        }
    }
    return nullptr;
}

NTSTATUS DriverObject::Dispatch(Device& device, Request& request) {
    const DispatchRoutine& routine = majorFunction[static_cast<size_t>(request.major())];
    // Checked before the routine, so a retired device fails every request with
    // STATUS_NO_SUCH_DEVICE even when the driver handles that major function.
    if (!device.IsLive()) {
        request.Complete(STATUS_NO_SUCH_DEVICE, 0);
        return STATUS_NO_SUCH_DEVICE;
    }
    if (!routine) {
        request.Complete(STATUS_INVALID_DEVICE_REQUEST, 0);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return routine(device, request);
}

void DriverObject::RegisterShutdownNotification(Device* device) {
    std::lock_guard held(lock_);
    // Registering the same device twice is ignored, so it is notified once.
    if (std::find(shutdownNotified_.begin(), shutdownNotified_.end(), device) == shutdownNotified_.end()) {
        shutdownNotified_.push_back(device);
    }
}

void DriverObject::UnregisterShutdownNotification(Device* device) {
    std::lock_guard held(lock_);
    std::erase(shutdownNotified_, device);
}

void DriverObject::SendShutdownNotifications() {
    // Strong references are gathered under the lock and dispatched after it is released, so a
    // routine can call back into this driver without taking lock_ again; a registered pointer that
    // is no longer in devices_ is skipped.
    std::vector<std::shared_ptr<Device>> notified;
    {
        std::lock_guard held(lock_);
        for (Device* device : shutdownNotified_) {
            for (const auto& d : devices_) {
                if (d.get() == device) notified.push_back(d);
            }
        }
    }
    for (const auto& device : notified) {
        Event done;
        auto request = Request::Plain(MajorFunction::Shutdown, Requester{});
        request->SetCompletionRoutine([&done](Request&) { done.Set(); });
        Dispatch(*device, *request);
        // `done` lives on this stack frame, and waiting here keeps it alive for the completion
        // routine that sets it; devices are notified one after another in registration order.
        done.Wait(Timeout::Infinite());
    }
}

}  // namespace cv::kernel

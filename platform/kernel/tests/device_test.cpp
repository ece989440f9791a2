/*
 * Exercises a driver's devices through the kernel emulation: a named device with a zeroed
 * extension, lookup by its own name and through symbolic links, dispatch to per-major-function
 * routines, and shutdown notifications. Each test uses its own driver and device names, since
 * device and link names share one namespace that outlasts a single test.
 */
#include "platform/kernel/device.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/kernel/object_namespace.h"

namespace cv::kernel {
namespace {

// Extension given to CreateDevice; the fields are read back to check they start at zero, and tag
// tells devices apart.
struct TestExtension {
    uint32_t tag;
    int counter;
};

TEST(DeviceTest, ExtensionIsZeroedAndNamesResolveThroughLinks) {
    DriverObject driver(u"kerneltest1");
    Device* device = nullptr;
    ASSERT_EQ(driver.CreateDevice<TestExtension>(u"\\Device\\KernelTest1", 0x22, device), STATUS_SUCCESS);
    EXPECT_EQ(device->ExtensionAs<TestExtension>()->tag, 0u);
    EXPECT_EQ(device->ExtensionAs<TestExtension>()->counter, 0);
    ASSERT_EQ(CreateSymbolicLink(u"\\DosDevices\\KernelTest1", u"\\Device\\KernelTest1"), STATUS_SUCCESS);

    // The four spellings differ in prefix and case, yet each must reach the same device: lookup
    // ignores case and follows the link.
    for (std::u16string_view name :
         {u"\\Device\\KernelTest1", u"\\DosDevices\\KernelTest1", u"\\??\\kerneltest1", u"\\\\.\\KERNELTEST1"}) {
        EXPECT_EQ(ResolveDevice(name), device);
    }
    EXPECT_EQ(ResolveDevice(u"\\\\.\\KernelTest2"), nullptr);
    EXPECT_EQ(CreateSymbolicLink(u"\\??\\KernelTest1", u"\\Device\\Other"), STATUS_OBJECT_NAME_COLLISION);
    Device* twin = nullptr;
    EXPECT_EQ(driver.CreateDevice<TestExtension>(u"\\device\\kerneltest1", 0x22, twin), STATUS_OBJECT_NAME_COLLISION);

    EXPECT_EQ(DeleteSymbolicLink(u"\\DosDevices\\KernelTest1"), STATUS_SUCCESS);
    EXPECT_EQ(ResolveDevice(u"\\\\.\\KernelTest1"), nullptr);
}

TEST(DeviceTest, DeletedDeviceRefusesRequestsButStaysValidForHolders) {
    DriverObject driver(u"kerneltest2");
    Device* device = nullptr;
    ASSERT_EQ(driver.CreateDevice<TestExtension>(u"\\Device\\KernelTest2", 0x22, device), STATUS_SUCCESS);
    int dispatched = 0;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Read)] = [&](Device&, Request& r) {
        ++dispatched;
        r.Complete(STATUS_SUCCESS, 0);
        return STATUS_SUCCESS;
    };
    // The shared reference keeps the Device object alive after DeleteDevice, so *held can still be
    // dispatched below.
    std::shared_ptr<Device> held = driver.Reference(device);
    auto request = Request::Plain(MajorFunction::Write, Requester{});
    // Only Read has a routine, so a Write is refused and the request is completed with that same
    // status.
    EXPECT_EQ(driver.Dispatch(*device, *request), STATUS_INVALID_DEVICE_REQUEST);  // no routine
    EXPECT_EQ(request->status(), STATUS_INVALID_DEVICE_REQUEST);

    driver.DeleteDevice(device);
    EXPECT_EQ(ResolveDevice(u"\\Device\\KernelTest2"), nullptr);
    auto late = Request::Plain(MajorFunction::Read, Requester{});
    // The deleted device refuses the Read before its routine runs, so dispatched stays 0.
    EXPECT_EQ(driver.Dispatch(*held, *late), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(dispatched, 0);
}

TEST(DeviceTest, ShutdownReachesRegisteredDevicesAndWaitsForEach) {
    DriverObject driver(u"kerneltest3");
    Device* devices[3] = {};
    for (int i = 0; i < 3; ++i) {
        // An empty name makes an unnamed device; only its tag sets it apart.
        ASSERT_EQ(driver.CreateDevice<TestExtension>(u"", 0x22, devices[i]), STATUS_SUCCESS);
        devices[i]->ExtensionAs<TestExtension>()->tag = uint32_t(i);
    }
    std::vector<uint32_t> seen;
    std::vector<std::thread> completers;
    driver.majorFunction[static_cast<size_t>(MajorFunction::Shutdown)] = [&](Device& device, Request& r) {
        seen.push_back(device.ExtensionAs<TestExtension>()->tag);
        // Completed later on another thread, as a worker thread completes it.
        r.MarkPending();
        // Each pending request is completed on its own thread after a pause; 100 in seen marks
        // that completion.
        completers.emplace_back([&r, &seen] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            seen.push_back(100);
            r.Complete(STATUS_SUCCESS, 0);
        });
        return STATUS_PENDING;
    };
    driver.RegisterShutdownNotification(devices[0]);
    driver.RegisterShutdownNotification(devices[1]);
    driver.RegisterShutdownNotification(devices[1]);  // once is enough
    driver.RegisterShutdownNotification(devices[2]);
    // After this and the delete below, only device 0 is still registered.
    driver.UnregisterShutdownNotification(devices[1]);
    driver.DeleteDevice(devices[2]);

    driver.SendShutdownNotifications();
    for (auto& completer : completers) completer.join();
    // Device 1 was unregistered despite two registrations and device 2 deleted, so only device 0's
    // tag and its one completion appear.
    EXPECT_EQ(seen, (std::vector<uint32_t>{0, 100}));
}

}  // namespace
}  // namespace cv::kernel

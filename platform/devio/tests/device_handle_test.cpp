/*
 * Checks that opening a device with no driver host reachable fails with Win32 errors, and that a
 * completion port hands out posted packets in order, with each packet's status turned into the
 * last error.
 */
#include "platform/devio/device_handle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/base/last_error.h"

namespace cv::devio {
namespace {

TEST(DeviceHandleTest, OpeningWithoutADriverHostFindsNoDevice) {
    char pattern[] = "/tmp/cv-devio-XXXXXX";
    // A fresh, empty directory as the state root, so no host socket exists under it and the open
    // cannot reach a driver host.
    const std::filesystem::path root = mkdtemp(pattern);
    setenv("CRYVANE_ROOT", root.c_str(), 1);
    EXPECT_FALSE(DeviceHandle::Open("\\\\.\\cvdrv"));
    EXPECT_EQ(cv::GetLastError(), 2u);
    EXPECT_FALSE(DeviceHandle::Open(""));
    EXPECT_EQ(cv::GetLastError(), 87u);
    unsetenv("CRYVANE_ROOT");
    std::filesystem::remove_all(root);
}

TEST(CompletionPortTest, QueuesPacketsInOrderAndTimesOut) {
    CompletionPort port;
    uint32_t bytes = 0;
    uint64_t key = 0;
    Overlapped* overlapped = nullptr;
    // Nothing is queued, so the 10 ms wait runs out and the last error is 258, the wait timeout.
    EXPECT_FALSE(port.GetQueuedCompletionStatus(10, bytes, key, overlapped));
    EXPECT_EQ(cv::GetLastError(), 258u);

    Overlapped failed;
    failed.status = cv::kernel::STATUS_CANCELLED;
    Overlapped succeeded;
    succeeded.status = cv::kernel::STATUS_SUCCESS;
    port.PostQueuedCompletionStatus(5, 1, &failed);
    port.PostQueuedCompletionStatus(6, 2, &succeeded);
    // The failed packet comes out first, as it was posted, and its Overlapped is still handed
    // back; the call returns false and sets the error from its status, 995 for STATUS_CANCELLED.
    EXPECT_FALSE(port.GetQueuedCompletionStatus(0, bytes, key, overlapped));
    EXPECT_EQ(overlapped, &failed);
    EXPECT_EQ(cv::GetLastError(), 995u);
    EXPECT_TRUE(port.GetQueuedCompletionStatus(0, bytes, key, overlapped));
    EXPECT_EQ(overlapped, &succeeded);
    EXPECT_EQ(bytes, 6u);
    EXPECT_EQ(key, 2u);
}

}  // namespace
}  // namespace cv::devio

/*
 * Checks Win32ErrorFromStatus against the numbers a caller would see, so a change to the table or
 * to its fallback shows up here.
 */
#include "platform/devio/status_to_win32.h"

#include <gtest/gtest.h>

namespace cv::devio {
namespace {

using namespace cv::kernel;

TEST(Win32ErrorFromStatus, MapsTheDriversStatuses) {
    // STATUS_TIMEOUT is a success value missing from the table, so it takes the fallback to 0;
    // STATUS_PENDING, also a success value, has its own row and gives 997.
    const std::pair<NTSTATUS, uint32_t> cases[] = {
        {STATUS_SUCCESS, 0},
        {STATUS_TIMEOUT, 0},
        {STATUS_PENDING, 997},
        {STATUS_CRC_ERROR, 23},
        {STATUS_DEVICE_BUSY, 170},
        {STATUS_ACCESS_DENIED, 5},
        {STATUS_INVALID_PARAMETER, 87},
        {STATUS_INVALID_DEVICE_REQUEST, 1},
        {STATUS_BUFFER_TOO_SMALL, 122},
        {STATUS_BUFFER_OVERFLOW, 234},
        {STATUS_UNSUCCESSFUL, 31},
        {STATUS_CANCELLED, 995},
        {STATUS_INSUFFICIENT_RESOURCES, 1450},
        {STATUS_INVALID_BUFFER_SIZE, 1784},
        {STATUS_VOLUME_DISMOUNTED, 21},
        {STATUS_OBJECT_NAME_NOT_FOUND, 2},
        {STATUS_DISK_FULL, 112},
        {STATUS_IO_TIMEOUT, 121},
        {STATUS_UNRECOGNIZED_VOLUME, 1005},
        {STATUS_IO_DEVICE_ERROR, 1117},
        {STATUS_FILE_CORRUPT_ERROR, 1392},
        {MakeStatus(0xC0DE0001), 317},
    };
    // The last case is a status the table lacks and that is no success value, so it falls to 317;
    // the hex print names any status that fails.
    for (const auto& [status, error] : cases) {
        EXPECT_EQ(Win32ErrorFromStatus(status), error) << std::hex << status;
    }
}

}  // namespace
}  // namespace cv::devio

/*
 * Checks the driver request for a disk description and the slot range. The request must be all
 * zero except its 16-bit little-endian letter code, which is 'C' plus the slot, so slot 8 gives
 * 75, 'K'. Slots outside 0 to 63 must be refused with kInvalidParameter.
 */
#include "client/mount/disk_description.h"

#include <gtest/gtest.h>

#include <cstring>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/win32_errors.h"

namespace cv::volume {
namespace {

TEST(DiskDescription, TheRequestIsZeroButTheLittleEndianLetterCode) {
    for (const int slot : {0, 8, 63}) {
        SCOPED_TRACE(slot);
        cvdrv::CVDRV_DISK_INFO request;
        // Filling the request with 0xEE first shows that the builder writes every byte, not just
        // the letter code.
        std::memset(&request, 0xEE, sizeof request);
        BuildDiskDescriptionRequest(slot, request);
        uint8_t bytes[sizeof request];
        std::memcpy(bytes, &request, sizeof request);
        EXPECT_EQ(bytes[0], 67 + slot);
        EXPECT_EQ(bytes[1], 0);
        for (size_t at = 2; at < sizeof bytes; ++at) EXPECT_EQ(bytes[at], 0) << at;
    }
}

TEST(DiskDescription, SlotsOutsideTheDriversAreRefusedBeforeAnyCall) {
    for (const int slot : {-1, 64, 1000}) {
        DiskDescription description;
        EXPECT_EQ(QueryDiskDescription(slot, description), win32::kInvalidParameter) << slot;
    }
}

}  // namespace
}  // namespace cv::volume

// The header block of a mounted image, read from the driver in a buffer that
// doubles while the driver answers "buffer too small".
#include "client/mount/mounted_header.h"

#include <memory>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "volume/headerfile/header_backup.h"
#include "volume/helpers/mount_point.h"

namespace cv::volume {
namespace {

// The driver's device path, opened by the one-argument overload.
constexpr const char* kDriverDevice = "\\\\.\\cvdrv";

}  // namespace

uint32_t CopyMountedImageHeader(devio::DeviceHandle& driver, int slot, std::vector<uint8_t>& block) {
    block.clear();
    // The slot is checked before any call to the driver; an out-of-range slot is 87
    // (kInvalidParameter), as the header states.
    if (slot < 0 || slot >= kDriverSlots) return win32::kInvalidParameter;
    const uint8_t letterCode = uint8_t(SlotLetterCode(slot));
    // Each pass doubles the buffer, from kFirstHeaderRead up to and including kHeaderReadLimit.
    // Only kInsufficientBuffer leads to another pass; any other failure leaves the loop at once.
    for (size_t size = kFirstHeaderRead; size <= kHeaderReadLimit; size *= 2) {
        block.assign(size, 0);
        uint32_t returned = 0;
        if (driver.DeviceIoControl(cvdrv::IOCTL_DISK_GET_IMAGE_HEADER, &letterCode, 1, block.data(), uint32_t(size),
                                   &returned)) {
            // The block is trimmed to the byte count the driver returned. A length
            // IsHeaderBlockLength refuses gives kInvalidData and an empty block.
            block.resize(returned);
            if (IsHeaderBlockLength(returned)) return win32::kSuccess;
            block.clear();
            return win32::kInvalidData;
        }
        if (GetLastError() != win32::kInsufficientBuffer) break;
    }
    block.clear();
    const uint32_t error = GetLastError();
    // This is reached when every size was too small or another error stopped the loop. A last
    // error of zero is still reported as kInsufficientBuffer, so a failure never comes back as
    // success.
    return error != win32::kSuccess ? error : win32::kInsufficientBuffer;
}

uint32_t CopyMountedImageHeader(int slot, std::vector<uint8_t>& block) {
    // The connection lives only for this call and closes when the unique_ptr leaves scope. If it
    // cannot be opened, the block is emptied and the open's last error is returned.
    const std::unique_ptr<devio::DeviceHandle> driver = devio::DeviceHandle::Open(kDriverDevice);
    if (!driver) {
        block.clear();
        return GetLastError();
    }
    return CopyMountedImageHeader(*driver, slot, block);
}

}  // namespace cv::volume

/*
 * Asks the driver to describe a mounted disk and copies the answer out.
 * BuildDiskDescriptionRequest zeroes a CVDRV_DISK_INFO and writes the slot's letter code into its
 * first two bytes. QueryDiskDescription checks the slot and the driver, then sends that record as
 * both input and output of IOCTL_DISK_GET_DISK_INFO. Only when the reply fills the whole record
 * does it copy the three algorithm GUIDs and the header length into DiskDescription.
 */
#include "client/mount/disk_description.h"

#include <cstring>

#include "client/mount/driver_calls.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/win32_errors.h"
#include "volume/helpers/mount_point.h"

namespace cv::volume {

void BuildDiskDescriptionRequest(int slot, cvdrv::CVDRV_DISK_INFO& request) {
    std::memset(&request, 0, sizeof request);
    const uint16_t code = uint16_t(SlotLetterCode(slot));
    // Bytes are laid out low first, independent of host byte order: a code of 67 becomes {0x43,
    // 0x00}.
    const uint8_t little[2] = {uint8_t(code & 0xFF), uint8_t(code >> 8)};
    std::memcpy(&request, little, sizeof little);
}

uint32_t QueryDiskDescription(int slot, DiskDescription& out) {
    // The slot is checked before DriverLoaded, so a bad slot never loads drivers.
    if (slot < 0 || slot >= kDriverSlots) return win32::kInvalidParameter;
    if (!DriverLoaded()) return win32::kInvalidHandle;
    cvdrv::CVDRV_DISK_INFO record;
    BuildDiskDescriptionRequest(slot, record);
    uint32_t returned = 0;
    if (const uint32_t error =
            CallDriver(cvdrv::IOCTL_DISK_GET_DISK_INFO, &record, sizeof record, &record, sizeof record, &returned);
        error != win32::kSuccess) {
        return error;
    }
    // A short reply leaves `out` untouched and reports kInvalidData.
    if (returned != sizeof record) return win32::kInvalidData;
    std::memcpy(out.dataAlgorithm, record.DataAlgorithm, sizeof out.dataAlgorithm);
    std::memcpy(out.keyAlgorithm, record.KeyAlgorithm, sizeof out.keyAlgorithm);
    std::memcpy(out.hashAlgorithm, record.HashAlgorithm, sizeof out.hashAlgorithm);
    out.headerLength = record.HeaderLength;
    return win32::kSuccess;
}

}  // namespace cv::volume

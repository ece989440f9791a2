#include "cvhub/panel/disk_description.h"

#include <cstring>

#include "cvcipher/crypt_api.h"
#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "volume/helpers/program_context.h"
#include "volume/helpers/mount_point.h"

namespace cv::hub {
namespace {

std::optional<AlgorithmText> Describe(const uint8_t (&guid)[16], uint32_t mode) {
    CryptGuid algorithm{};
    static_assert(sizeof algorithm == sizeof guid);
    std::memcpy(&algorithm, guid, sizeof guid);
    CryptAlgoInfo info{};
    if (Crypt_QueryAlgoMode(algorithm, mode, &info) != CRYPT_OK) {
        CV_LOG(volume::ProgramLogger(), "Crypt_QueryAlgoMode failed; cannot get crypt algo info on image\n");
        return std::nullopt;
    }
    info.algorithmName[sizeof info.algorithmName - 1] = '\0';
    return AlgorithmText{info.algorithmName, info.keySize * 8};
}

}  // namespace

cvdrv::CVDRV_DISK_INFO DiskDescriptionRequest(int slot) {
    cvdrv::CVDRV_DISK_INFO request;
    std::memset(&request, 0, sizeof request);
    const uint16_t code = uint16_t(volume::SlotLetterCode(slot));
    const uint8_t little[2] = {uint8_t(code & 0xFF), uint8_t(code >> 8)};
    std::memcpy(&request, little, sizeof little);
    return request;
}

uint32_t QueryDiskDescription(devio::DeviceHandle& driver, int slot, cvdrv::CVDRV_DISK_INFO& out) {
    if (slot < 0 || slot >= volume::kDriverSlots) return win32::kInvalidParameter;
    const cvdrv::CVDRV_DISK_INFO request = DiskDescriptionRequest(slot);
    uint32_t returned = 0;
    if (!driver.DeviceIoControl(cvdrv::IOCTL_DISK_GET_DISK_INFO, &request, sizeof request, &out, sizeof out,
                                &returned)) {
        return GetLastError();
    }
    return returned == sizeof out ? win32::kSuccess : win32::kInvalidData;
}

DiskAlgorithms DescribeAlgorithms(const cvdrv::CVDRV_DISK_INFO& description) {
    return {Describe(description.DataAlgorithm, CRYPT_MODE_CBC), Describe(description.KeyAlgorithm, CRYPT_MODE_CBC),
            Describe(description.HashAlgorithm, CRYPT_MODE_NONE)};
}

}  // namespace cv::hub

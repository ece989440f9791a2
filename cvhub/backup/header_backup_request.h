#pragma once
// What the image creation and the re-encryption hand the control panel
// (its command 25) so that the backup wizard opens at its destination page
// for the image just made or re-keyed.
#include <cstdint>
#include <string>

#include "volume/keys/secure_memory.h"

namespace cv::hub {

inline constexpr uint32_t kBackupDestinationPage = 3;

struct HeaderBackupRequest {
    uint32_t startPage = kBackupDestinationPage;
    std::string mountPoint;  // a mounted disk to back up; empty: imagePath
    std::string imagePath;
    volume::CSecureMemory key;  // the image's key material, already known to the sender
    uint32_t keyLength = 0;
};

}  // namespace cv::hub

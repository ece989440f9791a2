// Image_CreateHeader and Image_RenewHeaderKeys.
#include <chrono>

#include "volume/fresh_keys.h"
#include "volume/header_error.h"
#include "volume/image_log.h"

namespace {

// 100-ns intervals since 1601-01-01 UTC, as the header stores its creation time.
uint64_t FileTimeNow() {
    // Example: one second after the Unix epoch, sinceUnix is 1,000,000,000 ns. Dividing by 100
    // gives 10,000,000, so the result is 116444736010000000.
    constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;
    auto sinceUnix = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochAsFileTime +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(sinceUnix).count() / 100);
}

}  // namespace

IMAGE_API int Image_CreateHeader(CryptGuid keyAlgo, CryptGuid hashAlgo, CryptGuid dataAlgo, uint64_t volumeSize,
                                 uint32_t sectorSize, ImageHeader* header) {
    using namespace cv::volume;
    CV_LOG(ImageLogger(), "Image_CreateHeader(%lld, %d)\n", static_cast<long long>(volumeSize),
           static_cast<int>(sectorSize));
    // Sectors are scrambled as 32-bit words and the block is padded to whole sectors.
    if (header == nullptr || sectorSize == 0 || sectorSize % 4 != 0) return IMAGE_BAD_SIZE;
    try {
        // On failure the header is left untouched and the raised status is returned as it is.
        InstallFreshKeys(*header, keyAlgo, hashAlgo, dataAlgo, /*withDiskId=*/true, /*logLengths=*/true);
    } catch (const HeaderError& error) {
        CV_LOG(ImageLogger(), "Crypt_CreateHeader caugth err=%d\n", error.code);
        return error.code;
    }
    // These fields are set only after the keys are installed, so a failed call changes nothing.
    header->Version = IMAGE_HEADER_VERSION;
    header->CreationTime = FileTimeNow();
    header->VolumeSize = volumeSize;
    header->SectorSize = sectorSize;
    // All block positions are left at zero; this call fixes no layout.
    header->HeaderLength = 0;
    header->MasterKeyIVOffset = header->MasterKeyIVLength = 0;
    header->MasterKeyOffset = header->MasterKeyLength = 0;
    header->ScramblerIVOffset = header->ScramblerIVLength = 0;
    return IMAGE_OK;
}

// Replaces only the IVs, the master key and the algorithm GUIDs; DiskID, version, creation time
// and sizes are kept.
IMAGE_API int Image_RenewHeaderKeys(ImageHeader* header, CryptGuid keyAlgo, CryptGuid hashAlgo, CryptGuid dataAlgo) {
    using namespace cv::volume;
    // A null header gets the same status as a bad sector size.
    if (header == nullptr) return IMAGE_BAD_SIZE;
    try {
        InstallFreshKeys(*header, keyAlgo, hashAlgo, dataAlgo, /*withDiskId=*/false, /*logLengths=*/false);
    } catch (const HeaderError& error) {
        return error.code;
    }
    return IMAGE_OK;
}

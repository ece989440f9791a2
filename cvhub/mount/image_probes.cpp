/*
 * Reads the start of an image file to decide whether it is under re-encryption or in the legacy
 * format, and stats the path to see whether it is a regular file. Both byte probes go through
 * ReadStart, which needs a full read of a fixed length, so a file shorter than that length gives
 * false rather than partial bytes.
 */
#include "cvhub/mount/image_probes.h"

#include <sys/stat.h>

#include <array>
#include <cstring>

#include "platform/files/share_file.h"
#include "volume/recrypt/recrypt_state.h"

namespace cv::hub {
namespace {

constexpr size_t kMarkerRead = 64;
constexpr size_t kSignatureRead = 512;
constexpr std::array<uint8_t, 12> kLegacySignature = {0x10, 0x00, 0x00, 0x00, 0x00, 0x0C,
                                                      '1',  'R',  'D',  'V',  0x01, 0x00};

// The first `size` bytes of the file; false when it is shorter or cannot be read.
template <size_t size>
bool ReadStart(const std::string& path, std::array<uint8_t, size>& bytes) {
    files::File file;
    if (files::File::Open(path, files::kRead, files::kShareRead, files::Disposition::kOpenExisting, file) != 0) {
        return false;
    }
    size_t done = 0;
    return file.ReadAt(0, bytes.data(), bytes.size(), &done) == 0 && done == bytes.size();
}

}  // namespace

bool IsImageBeingRecrypted(const std::string& path) {
    // The state file beside the image is checked before the image is opened, so a true answer here
    // needs no read of the file.
    if (volume::IsRecryptionUnderWay(path)) return true;
    std::array<uint8_t, kMarkerRead> start{};
    if (!ReadStart(path, start)) return false;
    // The bytes are put together as little-endian by hand, so the result is the same whatever the
    // host's byte order.
    const uint32_t first =
        uint32_t(start[0]) | uint32_t(start[1]) << 8 | uint32_t(start[2]) << 16 | uint32_t(start[3]) << 24;
    return first == kRecryptMarker;
}

bool IsLegacyImage(const std::string& path) {
    std::array<uint8_t, kSignatureRead> start{};
    // Only the first 12 of the 512 bytes are compared, but the full read still makes any file
    // under 512 bytes give false.
    return ReadStart(path, start) && std::memcmp(start.data(), kLegacySignature.data(), kLegacySignature.size()) == 0;
}

bool IsImageFile(const std::string& path) {
    struct stat status {};
    return !path.empty() && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace cv::hub

#include "volume/recrypt/recrypt_state.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "platform/base/win32_errors.h"
#include "volume/headerfile/journal_place.h"

namespace cv::volume {

std::string RecryptStatePath(const std::string& imagePath) { return imagePath + kRecryptStateSuffix; }

std::vector<uint8_t> EncodeRecryptState(uint32_t count, std::span<const uint8_t> block) {
    std::vector<uint8_t> bytes(kRecryptCountSize + block.size());
    for (size_t i = 0; i < kRecryptCountSize; ++i) bytes[i] = uint8_t(count >> (8 * i));
    std::copy(block.begin(), block.end(), bytes.begin() + kRecryptCountSize);
    return bytes;
}

std::optional<RecryptState> ParseRecryptState(std::span<const uint8_t> bytes, size_t headerLength,
                                              uint64_t totalSectors) {
    if (bytes.size() < kRecryptCountSize || bytes.size() - kRecryptCountSize != headerLength) return std::nullopt;
    RecryptState state;
    for (size_t i = 0; i < kRecryptCountSize; ++i) state.count |= uint32_t(bytes[i]) << (8 * i);
    if (state.count > totalSectors) return std::nullopt;
    state.block.assign(bytes.begin() + kRecryptCountSize, bytes.end());
    return state;
}

bool IsRecryptionUnderWay(const std::string& imagePath) {
    struct stat info {};
    return !imagePath.empty() && ::lstat(RecryptStatePath(imagePath).c_str(), &info) == 0;
}

bool IsRecryptionUnderWay(int imageFd) {
    detail::JournalPlace place;
    if (detail::LocateJournal(imageFd, place) != win32::kSuccess) return false;
    struct stat info {};
    return ::fstatat(place.folder.get(), (place.imageName + kRecryptStateSuffix).c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
           0;
}

ChunkKeyDigest RecryptKeyDigest(std::span<const uint8_t> block) {
    uint8_t full[SHA256_DIGEST_LENGTH];
    SHA256(block.data(), block.size(), full);
    ChunkKeyDigest digest;
    std::copy_n(full, digest.size(), digest.begin());
    return digest;
}

}  // namespace cv::volume

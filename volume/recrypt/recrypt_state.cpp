/*
 * Names, encodes and parses the state file that marks an image's re-encryption, and decides
 * whether one is under way. EncodeRecryptState and ParseRecryptState are inverses over a 4-byte
 * little-endian count followed by the new header block, and parsing also checks the block's length
 * and the count against the image. The temporary-name helpers let the writer use a tagged name and
 * let a later pass recognise such names by prefix, tag and suffix. Whether a run is under way
 * rests on the entry's trust alone, and RecryptKeyDigest ties a chunk journal to one header block.
 */
#include "volume/recrypt/recrypt_state.h"

#include <fcntl.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "volume/headerfile/journal_place.h"

namespace cv::volume {
namespace {

constexpr std::string_view kTemporarySuffix = ".new";

}  // namespace

std::string RecryptStatePath(const std::string& imagePath) { return imagePath + kRecryptStateSuffix; }

// Example: image "disk.img" with tag T gives "disk.img.recrypting.T.new".
std::string RecryptTemporaryName(const std::string& imageName, std::string_view tag) {
    return imageName + kRecryptStateSuffix + "." + std::string(tag) + std::string(kTemporarySuffix);
}

bool IsRecryptTemporaryName(std::string_view imageName, std::string_view entry) {
    const std::string prefix = std::string(imageName) + kRecryptStateSuffix + ".";
    // The length check comes first so that the tag slice below can never have a negative length
    // when prefix and suffix would overlap; the middle part must then pass IsJournalTag.
    if (entry.size() < prefix.size() + kTemporarySuffix.size() || !entry.starts_with(prefix) ||
        !entry.ends_with(kTemporarySuffix)) {
        return false;
    }
    return detail::IsJournalTag(entry.substr(prefix.size(), entry.size() - prefix.size() - kTemporarySuffix.size()));
}

// The count goes in low byte first, then the block is copied after it; the result is always 4 +
// block.size() bytes.
std::vector<uint8_t> EncodeRecryptState(uint32_t count, std::span<const uint8_t> block) {
    std::vector<uint8_t> bytes(kRecryptCountSize + block.size());
    for (size_t i = 0; i < kRecryptCountSize; ++i) bytes[i] = uint8_t(count >> (8 * i));
    std::copy(block.begin(), block.end(), bytes.begin() + kRecryptCountSize);
    return bytes;
}

std::optional<RecryptState> ParseRecryptState(std::span<const uint8_t> bytes, size_t headerLength,
                                              uint64_t totalSectors) {
    // Example: with a 1024-byte header, only a 1028-byte file is accepted; 4 bytes or 1540 are
    // refused. The size is checked against 4 first, so the subtraction cannot wrap.
    if (bytes.size() < kRecryptCountSize || bytes.size() - kRecryptCountSize != headerLength) return std::nullopt;
    RecryptState state;
    for (size_t i = 0; i < kRecryptCountSize; ++i) state.count |= uint32_t(bytes[i]) << (8 * i);
    // A count equal to the total passes: every sector is done and only the header rewrite is left.
    if (state.count > totalSectors) return std::nullopt;
    state.block.assign(bytes.begin() + kRecryptCountSize, bytes.end());
    return state;
}

bool IsRecryptionUnderWay(const std::string& imagePath) {
    if (imagePath.empty()) return false;
    // O_PATH: the image is only looked at, whatever it is and whoever holds it.
    const UniqueFd image(::open(imagePath.c_str(), O_PATH | O_CLOEXEC));
    // A path that cannot be opened even with O_PATH counts as no run under way.
    return image.valid() && IsRecryptionUnderWay(image.get());
}

bool IsRecryptionUnderWay(int imageFd) {
    detail::JournalPlace place;
    if (detail::LocateJournal(imageFd, place) != win32::kSuccess) return false;
    return detail::LookAtEntry(place.folder.get(), place.imageName + kRecryptStateSuffix,
                               detail::ImageOwners(imageFd)) == detail::EntryTrust::kTrusted;
}

// SHA256 fills all 32 bytes of full; copy_n keeps as many leading bytes as ChunkKeyDigest holds,
// so different new header blocks give different journal keys.
ChunkKeyDigest RecryptKeyDigest(std::span<const uint8_t> block) {
    uint8_t full[SHA256_DIGEST_LENGTH];
    SHA256(block.data(), block.size(), full);
    ChunkKeyDigest digest;
    std::copy_n(full, digest.size(), digest.begin());
    return digest;
}

}  // namespace cv::volume

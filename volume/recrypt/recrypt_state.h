#pragma once
// The state of an image's re-encryption, kept beside the image as
// "<image>.recrypting" (mode 0600, created whole):
//
//   offset  size      field
//   0       4         u32 count: 512-byte sectors, from the image's data
//                     start, already under the new master key
//   4       size - 4  the new header block, encrypted with the user's key
//                     as it will stand at the start of the image
//
// The integer is little-endian. The image keeps its old header block until
// the very end; the state file is what says a re-encryption is under way.
// Anyone who may write the image's folder (a shared sticky one) may put an
// entry at that name, so, as with the header journals (journal_place.h), it
// counts only as a regular file of root or of the image's owner, looked at
// without following a link; anything else there is ignored. It is written
// under a temporary name of random digits, so that no other user can hold
// that name in advance either.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "volume/partition/chunk_journal.h"

namespace cv::volume {

inline constexpr const char* kRecryptStateSuffix = ".recrypting";
// The chunk journal of the batch under way, beside the state file.
inline constexpr const char* kRecryptJournalSuffix = ".recrypting.jnl";
// The chunk journal's operation for an image's re-encryption.
inline constexpr uint32_t kRecryptOperation = 1162;
inline constexpr size_t kRecryptCountSize = 4;
inline constexpr uint32_t kRecryptSectorSize = 512;

// The state file's name for the image's path.
std::string RecryptStatePath(const std::string& imagePath);

// The name the state file of the image named `imageName` is written under
// before it is renamed into place: its name, a dot, the 16 hex digits of
// `tag` and ".new"; and whether an entry of the folder is such a name.
std::string RecryptTemporaryName(const std::string& imageName, std::string_view tag);
bool IsRecryptTemporaryName(std::string_view imageName, std::string_view entry);

struct RecryptState {
    uint32_t count = 0;
    std::vector<uint8_t> block;  // the new header block
};

// The state file's bytes.
std::vector<uint8_t> EncodeRecryptState(uint32_t count, std::span<const uint8_t> block);

// The state of a file's bytes for an image whose header block is
// `headerLength` bytes long and whose data area holds `totalSectors`
// sectors: nothing unless the block is exactly that long and the count at
// most the total.
std::optional<RecryptState> ParseRecryptState(std::span<const uint8_t> bytes, size_t headerLength,
                                              uint64_t totalSectors);

// Whether a re-encryption of the image is under way: a regular file of root
// or of the image's owner at its state file's name means so, whatever its
// bytes and whether or not the caller may read it. By path, for a program
// about to open it (a link to the image is followed to the image's own
// folder); by the open image's descriptor, for the mount service, which
// looks beside the very file it opened.
bool IsRecryptionUnderWay(const std::string& imagePath);
bool IsRecryptionUnderWay(int imageFd);

// The chunk journal's key digest of a run: the first 20 bytes of the
// SHA-256 of the state file's header block, so that a journal of another
// run (another new header) is never applied.
ChunkKeyDigest RecryptKeyDigest(std::span<const uint8_t> block);

}  // namespace cv::volume

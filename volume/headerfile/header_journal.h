#pragma once
// The journal of a header rewrite, beside the image (journal_place.h): the
// old and the new header block, so that a rewrite cut off at any point can
// be settled the next time the image's header block is read.
//
//   offset  size  field
//   0       4     magic "CVHJ"
//   4       4     version, u32 1
//   8       4     block length L, u32
//   12      4     0
//   16      L     the old block
//   16+L    L     the new block
//   16+2L   32    SHA-256 of every byte before it
//
// Integers are little-endian. L is a multiple of 512 from 512 to 8192.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace cv::volume {

inline constexpr uint32_t kJournalVersion = 1;
inline constexpr size_t kJournalHeadSize = 16;
inline constexpr size_t kJournalDigestSize = 32;
inline constexpr uint32_t kHeaderBlockUnit = 512;
inline constexpr uint32_t kMinHeaderBlock = 512;
inline constexpr uint32_t kMaxHeaderBlock = 8192;
// A journal is "<image>" + kJournalInfix + "<uid>.<16 hex digits>".
inline constexpr const char* kJournalInfix = ".cvjournal.";
// Added to a journal's name while it is written, before it is renamed into place.
inline constexpr const char* kJournalTemporarySuffix = ".new";

// A header block length the writer takes and the journal may hold.
bool IsHeaderBlockLength(size_t length);

// The journal's size for blocks of `blockLength` bytes.
inline size_t JournalSize(size_t blockLength) { return kJournalHeadSize + 2 * blockLength + kJournalDigestSize; }

// The journal of a rewrite from `oldBlock` to `newBlock` (both of one valid
// length); empty when the lengths are not.
std::vector<uint8_t> EncodeHeaderJournal(std::span<const uint8_t> oldBlock, std::span<const uint8_t> newBlock);

// The two blocks of a journal, viewing the bytes given.
struct HeaderJournalView {
    std::span<const uint8_t> oldBlock;
    std::span<const uint8_t> newBlock;
};

// The blocks of a whole journal; nothing when anything is wrong: the magic,
// the version, the reserved word, a length that is no valid block length or
// does not match the size, or the checksum.
std::optional<HeaderJournalView> ParseHeaderJournal(std::span<const uint8_t> journal);

}  // namespace cv::volume

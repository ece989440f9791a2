#pragma once
// Reading an image's header block: the one way the mount service and the
// programs read the start of an image, so that a header rewrite cut off by a
// crash (see header_block_write.h) is settled before anything decodes it.
//
// Only journals named after root, the image's owner or the opening user (the
// thread's file-system uid; journal_place.h) are looked at, and only when
// they belong to the uid their name gives: anything else there is ignored.
// Such a journal is applied only when it is a regular file of mode 0600 of
// the right length and checksum; a leftover temporary one is removed. Then, when the image's first
// L bytes equal the journal's new or old block, the journal is removed; when
// each byte equals one of the two at its place (a cut write), the old block
// is written back and synced and the journal removed, or, for an opener that
// may not write, the old block is read in place of the image's bytes and
// nothing changes; anything else leaves image and journal alone (logged).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/files/share_file.h"
#include "volume/headerfile/header_journal.h"

namespace cv::volume {

// Reads `size` bytes from offset 0 of the image open as `image`, as its
// header block stands once a cut rewrite has been settled. A Win32 error, as
// File::ReadAt gives it (a read cut short by the end of the file is 0 with
// *done below size; done may be null).
uint32_t ReadImageHeaderBlock(const files::File& image, void* buffer, size_t size, size_t* done);

namespace detail {

// How the image's first L bytes stand against a journal's two blocks.
enum class ImageStart {
    kNewBlock,   // the rewrite was complete
    kOldBlock,   // it had not begun
    kCutWrite,   // every byte is the old or the new one at its place
    kUnrelated,  // anything else: the journal is not this image's
};
ImageStart ClassifyImageStart(std::span<const uint8_t> start, const HeaderJournalView& journal);

struct JournalPlace;

// What settling an image's journal came to.
enum class JournalOutcome {
    kNone,          // there was no journal
    kSettled,       // the image held one of the blocks; the journal is gone
    kRolledBack,    // a cut write: the old block is back, the journal gone
    kReadOldBlock,  // a cut write the opener may not mend: read the old block instead
    kLeftAlone,     // a journal that is not applied or not this image's
};

struct JournalSettlement {
    JournalOutcome outcome = JournalOutcome::kNone;
    std::vector<uint8_t> oldBlock;  // for kReadOldBlock
};

JournalSettlement SettleHeaderJournal(const files::File& image, const JournalPlace& place);

}  // namespace detail
}  // namespace cv::volume

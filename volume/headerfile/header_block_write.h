#pragma once
// The one writer of every header rewrite in place (a key change, a restore):
// a crash at any point leaves an image whose header block, as the next
// ReadImageHeaderBlock reads it, is either the old block or the new one.
//
// 1. The journal "<image>.cvjournal.<uid>.<random>" (mode 0600, the
//    writer's; header_journal.h, journal_place.h) is written under its
//    temporary name, synced, renamed into place, and the folder synced.
// 2. The new block is written at offset 0 in one call, then synced.
// 3. It is read back and must equal what was written and pass `check`.
// 4. The journal is removed and the folder synced; only then is the rewrite
//    done.
// A failure after step 1 puts the old block back before the journal goes.
#include <cstdint>
#include <functional>
#include <span>

#include "platform/files/share_file.h"

namespace cv::volume {

// What the block read back must also satisfy (a key change: it decodes with
// the new key material); may be empty.
using HeaderBlockCheck = std::function<bool(std::span<const uint8_t> block)>;

// Rewrites the first newBlock.size() bytes (a multiple of 512 from 512 to
// 8192) of the image file open as `image` for reading and writing without
// sharing. A Win32 error: 87 for a bad length, 5 without write access or for
// no regular file, 38 for an image shorter than the block, 183 while a
// journal that could not be settled lies beside the image, 23 when the block
// read back is not the one written or fails `check`; then the image keeps
// its old block.
uint32_t RewriteImageHeaderBlock(const files::File& image, std::span<const uint8_t> newBlock,
                                 const HeaderBlockCheck& check = {});

}  // namespace cv::volume

// The header journal's reader. An input is a journal file as found beside an
// image; since random bytes almost never carry a right checksum, each input
// is also tried with its last 32 bytes replaced by the checksum of the rest,
// so the fuzzer reaches the head's checks and the blocks. A journal the
// reader takes must encode back to itself, and an image start made of its two
// blocks byte by byte (chosen by the input's own bits) must classify as the
// new block, the old block or a cut write, never as unrelated.
#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_journal.h"

namespace {

using namespace cv::volume;

void Check(const std::vector<uint8_t>& input) {
    const std::optional<HeaderJournalView> journal = ParseHeaderJournal(input);
    if (!journal) return;
    if (EncodeHeaderJournal(journal->oldBlock, journal->newBlock) != input) __builtin_trap();
    const size_t length = journal->newBlock.size();
    std::vector<uint8_t> mixed(length);
    for (size_t i = 0; i < length; ++i) {
        const bool fromNew = (input[i % input.size()] >> (i % 8)) & 1;
        mixed[i] = fromNew ? journal->newBlock[i] : journal->oldBlock[i];
    }
    using detail::ImageStart;
    if (detail::ClassifyImageStart(mixed, *journal) == ImageStart::kUnrelated ||
        detail::ClassifyImageStart(journal->newBlock, *journal) != ImageStart::kNewBlock ||
        detail::ClassifyImageStart(std::span(mixed).first(length - 1), *journal) != ImageStart::kUnrelated) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    Check(input);
    if (size < kJournalHeadSize + kJournalDigestSize) return 0;
    unsigned int digestSize = 0;
    const size_t covered = size - kJournalDigestSize;
    if (EVP_Digest(data, covered, input.data() + covered, &digestSize, EVP_sha256(), nullptr) == 1) Check(input);
    return 0;
}

// The chunk journal's reader. An input is a journal file; since random bytes
// almost never carry a right checksum, each input is also tried with the
// record's checksum made right for the count its head gives, so the fuzzer
// reaches the head's checks and the amendments. A journal the reader takes
// must encode back to its own bytes, amendments included, and keep only
// amendments inside its batch.
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "volume/partition/chunk_journal.h"

namespace {

using namespace cv::volume;

void Check(const std::vector<uint8_t>& input) {
    const ChunkJournalParse parse = ParseChunkJournal(input);
    if (parse.status != ChunkJournalStatus::kValid) return;
    const ChunkJournal& journal = parse.journal;
    std::vector<uint8_t> encoded = EncodeChunkRecord(journal.batch, journal.sourceHashes);
    for (const ChunkAmendment& amendment : journal.amendments) {
        if (amendment.sector < journal.batch.firstSector ||
            amendment.sector - journal.batch.firstSector >= journal.batch.count) {
            __builtin_trap();
        }
        const auto bytes = EncodeChunkAmendment(journal.checksum, amendment);
        encoded.insert(encoded.end(), bytes.begin(), bytes.end());
    }
    // The input may hold a torn last amendment beyond what was taken.
    if (encoded.size() > input.size() || !std::equal(encoded.begin(), encoded.end(), input.begin()) ||
        input.size() - encoded.size() >= 2 * kChunkAmendmentSize) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> input(data, data + size);
    Check(input);
    if (size < kChunkJournalHeadSize) return 0;
    uint32_t count = 0;
    std::memcpy(&count, data + 20, sizeof count);
    if (count > kMaxChunkSectors || size < ChunkRecordSize(count)) return 0;
    const size_t covered = ChunkRecordSize(count) - kChunkChecksumSize;
    unsigned int digestSize = 0;
    if (EVP_Digest(data, covered, input.data() + covered, &digestSize, EVP_sha256(), nullptr) == 1) Check(input);
    return 0;
}

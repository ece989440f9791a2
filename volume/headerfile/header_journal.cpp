/*
 * Builds and checks the journal a header rewrite leaves beside the image. EncodeHeaderJournal
 * writes the 16-byte head, the old block, the new block and a SHA-256 over everything before it.
 * ParseHeaderJournal accepts a buffer only when every head field matches, its size is exactly
 * JournalSize of the recorded length, and the digest agrees; it then returns views into the
 * caller's bytes. Both share the little-endian helpers and the IsHeaderBlockLength rule.
 */
#include "volume/headerfile/header_journal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace cv::volume {
namespace {

constexpr uint8_t kMagic[4] = {'C', 'V', 'H', 'J'};

void PutU32(uint8_t* at, uint32_t value) {
    // Little-endian: a version of 1 becomes the bytes 01 00 00 00.
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

uint32_t GetU32(const uint8_t* at) {
    uint32_t value = 0;
    // Walking from the highest byte down rebuilds the value PutU32 stored.
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

bool Digest(std::span<const uint8_t> bytes, uint8_t (&digest)[kJournalDigestSize]) {
    unsigned int size = 0;
    // Checking the size means success only when all 32 digest bytes were filled.
    return EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1 &&
           size == kJournalDigestSize;
}

}  // namespace

bool IsHeaderBlockLength(size_t length) {
    return length >= kMinHeaderBlock && length <= kMaxHeaderBlock && length % kHeaderBlockUnit == 0;
}

std::vector<uint8_t> EncodeHeaderJournal(std::span<const uint8_t> oldBlock, std::span<const uint8_t> newBlock) {
    const size_t length = newBlock.size();
    // An empty vector is this function's only failure signal, and the writer reports it as out of
    // memory.
    if (!IsHeaderBlockLength(length) || oldBlock.size() != length) return {};
    std::vector<uint8_t> journal(JournalSize(length));
    std::memcpy(journal.data(), kMagic, sizeof kMagic);
    PutU32(journal.data() + 4, kJournalVersion);
    PutU32(journal.data() + 8, uint32_t(length));
    PutU32(journal.data() + 12, 0);
    std::copy(oldBlock.begin(), oldBlock.end(), journal.begin() + kJournalHeadSize);
    std::copy(newBlock.begin(), newBlock.end(), journal.begin() + kJournalHeadSize + length);
    uint8_t digest[kJournalDigestSize];
    // For L = 512, covered is 16 + 1024 = 1040, so the digest sits at 1040 to 1071 in a 1072-byte
    // journal.
    const size_t covered = kJournalHeadSize + 2 * length;
    if (!Digest(std::span(journal).first(covered), digest)) return {};
    std::memcpy(journal.data() + covered, digest, sizeof digest);
    return journal;
}

std::optional<HeaderJournalView> ParseHeaderJournal(std::span<const uint8_t> journal) {
    // This guard comes before the head is read, so a short buffer never reaches GetU32.
    if (journal.size() < kJournalHeadSize + kJournalDigestSize) return std::nullopt;
    const uint8_t* head = journal.data();
    const uint32_t length = GetU32(head + 8);
    if (std::memcmp(head, kMagic, sizeof kMagic) != 0 || GetU32(head + 4) != kJournalVersion ||
        GetU32(head + 12) != 0 || !IsHeaderBlockLength(length) || journal.size() != JournalSize(length)) {
        return std::nullopt;
    }
    const size_t covered = kJournalHeadSize + 2 * size_t(length);
    uint8_t digest[kJournalDigestSize];
    if (!Digest(journal.first(covered), digest) || std::memcmp(digest, head + covered, sizeof digest) != 0) {
        return std::nullopt;
    }
    // The spans point into `journal` and stay valid only while those bytes do.
    return HeaderJournalView{journal.subspan(kJournalHeadSize, length),
                             journal.subspan(kJournalHeadSize + length, length)};
}

}  // namespace cv::volume

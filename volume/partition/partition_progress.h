#pragma once
// The progress record of a partition operation in place: how many sectors,
// counted from sector 0, the operation has finished, which operation it is,
// and digests of the keys it runs with. It is the whole content of the
// partition's progress file, 48 bytes, little-endian:
//
//   offset  size  field
//   0       4     sectors processed
//   4       4     operation (PartitionOperation)
//   8       20    digest of the key in use
//   28      20    digest of the old key of a re-encryption, else zero
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "cvcipher/crypt_types.h"
#include "volume/image_crypt.h"

namespace cv::volume {

// The operations in place; also the ids of the partition dialog's buttons
// that start them. Only these three are ever stored (0: none).
enum PartitionOperation : uint32_t {
    kPartitionNoOperation = 0,
    kPartitionEncrypt = 1160,
    kPartitionDecrypt = 1161,
    kPartitionReencrypt = 1162,
};

inline constexpr size_t kKeyDigestSize = 20;

#pragma pack(push, 1)
struct PartitionProgressFile {
    uint32_t Processed;
    uint32_t Operation;
    uint8_t KeyDigest[kKeyDigestSize];
    uint8_t OldKeyDigest[kKeyDigestSize];
};
#pragma pack(pop)
static_assert(offsetof(PartitionProgressFile, Operation) == 4);
static_assert(offsetof(PartitionProgressFile, KeyDigest) == 8);
static_assert(offsetof(PartitionProgressFile, OldKeyDigest) == 28);
static_assert(sizeof(PartitionProgressFile) == 48);

// The largest partition an operation in place handles: the count is 32 bits.
inline constexpr uint64_t kMaxPartitionSectors = 0xFFFFFFFFull - 1;

bool IsPartitionOperation(uint32_t operation);

// The record of exactly 48 bytes whose operation is 0, 1160, 1161 or 1162
// and whose count does not pass `totalSectors`; nothing otherwise.
std::optional<PartitionProgressFile> ParsePartitionProgress(std::span<const uint8_t> bytes, uint64_t totalSectors);

// The first 20 bytes of `hash` over `length` bytes of `data` (zero beyond a
// shorter hash value); false when the cipher host cannot hash (logged).
bool HashKeyDigest(const CryptGuid& hash, const void* data, uint32_t length, uint8_t (&digest)[kKeyDigestSize]);

// The digest a progress record keeps of a partition key, which also tells
// the form of the sectors under it: the base hash over the first n bytes of
// the master key, n being the key length of the data cipher in CBC mode;
// for a key with scramble flags other than 0 (sectors without the
// scrambler) over those bytes followed by one byte 1. The record has no
// field for the flags, and a continued run, recovery or turn-back must
// cipher with the ones the sectors were written with. Our encryptions
// always scramble, so theirs is the plain hash. False when the cipher is
// unknown or the hash fails.
bool PartitionKeyDigest(const ImageKeyMaterial& key, uint8_t (&digest)[kKeyDigestSize]);

// Whether the record was written for these keys, each with its scramble
// flags: the first digest is that of `key`, and, for a re-encryption, the
// second that of `oldKey`.
bool CheckKeyDigests(const PartitionProgressFile& record, const ImageKeyMaterial& key, const ImageKeyMaterial* oldKey);

// The scramble flags (0, then 1) of the key the unfinished sectors are
// under (`oldKey` when re-encrypting, else `key`) for which the record's
// digests match, left set in that key; nothing when neither matches.
std::optional<uint32_t> MatchKeyDigests(const PartitionProgressFile& record, ImageKeyMaterial& key,
                                        ImageKeyMaterial* oldKey);

}  // namespace cv::volume

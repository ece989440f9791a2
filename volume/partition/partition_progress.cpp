/*
 * Checks a partition's progress record and the key digests saved in it. A record is accepted only
 * at its exact size, with a known operation and a count within the volume. A key digest is the
 * base hash of the master key's first key-size bytes, taken in locked memory. The new key's
 * digest, and the old key's when one is given, are compared to the record, and MatchKeyDigests
 * finds the scramble flag that makes them match.
 */
#include "volume/partition/partition_progress.h"

#include <cstring>

#include "cvcipher/crypt_api.h"
#include "platform/memory/locked_memory.h"
#include "volume/algorithms/base_algorithms.h"
#include "volume/cipher_context.h"
#include "volume/image_log.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {
namespace {

// Follows the master key's bytes in the digest of a key whose sectors are
// not scrambled.
constexpr uint8_t kUnscrambledDigestByte = 1;

}  // namespace

bool IsPartitionOperation(uint32_t operation) {
    return operation == kPartitionEncrypt || operation == kPartitionDecrypt || operation == kPartitionReencrypt;
}

std::optional<PartitionProgressFile> ParsePartitionProgress(std::span<const uint8_t> bytes, uint64_t totalSectors) {
    // Any other size, short or long, is rejected rather than padded or cut.
    if (bytes.size() != sizeof(PartitionProgressFile)) return std::nullopt;
    PartitionProgressFile record{};
    std::memcpy(&record, bytes.data(), sizeof record);
    if (record.Operation != kPartitionNoOperation && !IsPartitionOperation(record.Operation)) return std::nullopt;
    // A count equal to totalSectors passes; only a count beyond the volume is rejected.
    if (record.Processed > totalSectors) return std::nullopt;
    return record;
}

bool HashKeyDigest(const CryptGuid& hash, const void* data, uint32_t length, uint8_t (&digest)[kKeyDigestSize]) {
    CipherContext context;
    if (context.Create(hash, CRYPT_MODE_NONE) != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Failed to hash data: unable to create crypt context\n");
        return false;
    }
    // The host hashes in place: the key is copied into locked memory first
    // (one byte more, so that an empty key has a buffer too).
    CSecureMemory copy(length + 1);
    if (copy.data() == nullptr) {
        CV_LOG(ImageLogger(), "Failed to hash data\n");
        return false;
    }
    if (length != 0) std::memcpy(copy.data(), data, length);
    CryptAlgoInfo info{};
    // The data goes in and a zero-length call follows it; only then is the digest read from the
    // context, and all three calls must succeed.
    const bool hashed = Crypt_Encrypt(context.get(), copy.data(), length) == CRYPT_OK &&
                        Crypt_Encrypt(context.get(), copy.data(), 0) == CRYPT_OK &&
                        Crypt_QueryContext(context.get(), &info) == CRYPT_OK;
    if (hashed) std::memcpy(digest, info.hashValue, kKeyDigestSize);
    // The queried info holds the hash value, so it is wiped on success and failure alike.
    mem::SecureWipe(&info, sizeof info);
    if (!hashed) CV_LOG(ImageLogger(), "Failed to hash data\n");
    return hashed;
}

bool PartitionKeyDigest(const ImageKeyMaterial& key, uint8_t (&digest)[kKeyDigestSize]) {
    CryptAlgoInfo info{};
    // The key size comes from the data cipher in CBC mode and must fit MasterKey, so only that
    // many leading bytes are hashed.
    if (Crypt_QueryAlgoMode(key.DataAlgo, CRYPT_MODE_CBC, &info) != CRYPT_OK || info.keySize > sizeof key.MasterKey) {
        CV_LOG(ImageLogger(), "Failed to hash data: unknown data cipher\n");
        return false;
    }
    if (key.ScrambleFlags == 0) return HashKeyDigest(GetBaseHashAlgo(), key.MasterKey, info.keySize, digest);
    CSecureMemory unscrambled(info.keySize + 1);
    if (unscrambled.data() == nullptr) {
        CV_LOG(ImageLogger(), "Failed to hash data\n");
        return false;
    }
    std::memcpy(unscrambled.bytes(), key.MasterKey, info.keySize);
    // With nonzero flags one byte 1 follows the key, e.g. a 32-byte key hashes 33 bytes, so the
    // two flag settings give different digests.
    unscrambled.bytes()[info.keySize] = kUnscrambledDigestByte;
    return HashKeyDigest(GetBaseHashAlgo(), unscrambled.data(), info.keySize + 1, digest);
}

bool CheckKeyDigests(const PartitionProgressFile& record, const ImageKeyMaterial& key, const ImageKeyMaterial* oldKey) {
    uint8_t digest[kKeyDigestSize];
    if (!PartitionKeyDigest(key, digest) || std::memcmp(digest, record.KeyDigest, kKeyDigestSize) != 0) return false;
    return oldKey == nullptr ||
           (PartitionKeyDigest(*oldKey, digest) && std::memcmp(digest, record.OldKeyDigest, kKeyDigestSize) == 0);
}

std::optional<uint32_t> MatchKeyDigests(const PartitionProgressFile& record, ImageKeyMaterial& key,
                                        ImageKeyMaterial* oldKey) {
    // The flags are set on the old key when one is given, else on the key. They are tried 0 then 1
    // and the first match is returned; after no match they stay 1.
    ImageKeyMaterial& current = oldKey != nullptr ? *oldKey : key;
    for (const uint32_t flags : {0u, 1u}) {
        current.ScrambleFlags = flags;
        if (CheckKeyDigests(record, key, oldKey)) return flags;
    }
    return std::nullopt;
}

}  // namespace cv::volume

/*
 * Derives a key from a password by repeated hashing and decrypts or encrypts a partition key
 * packet's protected block in place with it, in CBC mode. OpenPartitionKeyPacket checks the
 * signature, decrypts, then uses the Check field to tell a right password from a wrong one.
 * PacketKeyMaterial copies the packet's algorithms and keys into image key material.
 */
#include "volume/partition/key_packet.h"

#include <algorithm>
#include <cstring>

#include "cvcipher/crypt_api.h"
#include "platform/memory/locked_memory.h"
#include "volume/algorithms/algo_list.h"
#include "volume/cipher_context.h"
#include "volume/image_log.h"
#include "volume/keys/secure_memory.h"

namespace cv::volume {
namespace {

constexpr size_t kHashField = sizeof(CryptAlgoInfo::hashValue);

// The hash of `size` bytes (hashed in place) into the 32-byte field, zero
// beyond the hash's own length; the hash's length, 0 on failure.
uint32_t HashIntoField(const CryptGuid& hash, uint8_t* data, uint32_t size, uint8_t (&field)[kHashField]) {
    CipherContext context;
    CryptAlgoInfo info{};
    uint32_t length = 0;
    // The hash is driven through Crypt_Encrypt, once with the data and once with zero length. The
    // context query then supplies the digest in hashValue and its length in blockSize, which must
    // fit the field.
    if (context.Create(hash, CRYPT_MODE_NONE) == CRYPT_OK && Crypt_Encrypt(context.get(), data, size) == CRYPT_OK &&
        Crypt_Encrypt(context.get(), data, 0) == CRYPT_OK && Crypt_QueryContext(context.get(), &info) == CRYPT_OK &&
        info.blockSize != 0 && info.blockSize <= kHashField) {
        length = info.blockSize;
        // Zero-filled first so that bytes beyond a shorter digest are defined, since the whole
        // field is hashed again in the next round.
        std::memset(field, 0, kHashField);
        std::memcpy(field, info.hashValue, length);
    }
    // info holds the digest, so it is wiped on every path.
    mem::SecureWipe(&info, sizeof info);
    return length;
}

}  // namespace

// Accepts only the exact packet size and copies the bytes raw; signature and contents are judged
// later.
bool ReadPartitionKeyPacket(std::span<const uint8_t> bytes, PartitionKeyPacket& out) {
    if (bytes.size() != sizeof(PartitionKeyPacket)) return false;
    std::memcpy(&out, bytes.data(), sizeof out);
    return true;
}

// The block size must divide the protected block so that CBC needs no padding, and the IV must fit
// the packet.
bool KeyCipherFitsPacket(uint32_t blockSize, uint32_t ivSize) {
    return blockSize != 0 && kPartitionKeyBlockSize % blockSize == 0 && ivSize <= kPartitionKeyMaxIv;
}

bool vddGetSizesFromPacket(CryptGuid cipher, uint32_t* ivLength, uint32_t* keyLength) {
    CV_LOG(ImageLogger(), "vddGetSizesFromPacket for algo %s\n", GuidToString(cipher).c_str());
    CryptAlgoInfo info{};
    const CryptStatus status = Crypt_QueryAlgoMode(cipher, CRYPT_MODE_CBC, &info);
    if (status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_QueryAlgoMode failed: %d\n", int(status));
        return false;
    }
    if (!KeyCipherFitsPacket(info.blockSize, info.ivSize)) {
        CV_LOG(ImageLogger(), "Key cipher does not fit the packet: block %u, IV %u\n", info.blockSize, info.ivSize);
        return false;
    }
    *ivLength = info.ivSize;
    *keyLength = info.keySize;
    return true;
}

// The password is hashed once into the field. Each round then hashes the whole field and appends
// its digest to key until keyLength bytes are filled, so the first digest itself never lands in
// key. A 32-byte key with a 20-byte digest takes two rounds, of 20 and then 12 bytes.
bool HashPartitionPassword(uint8_t* key, std::string_view password, const PartitionKeyPacket& packet,
                           uint32_t keyLength) {
    // The password's bytes are hashed in place: a locked copy (one byte more
    // so that an empty password has a buffer too).
    CSecureMemory text(uint32_t(password.size()) + 1);
    CSecureMemory previous(kHashField);
    if (text.data() == nullptr || previous.data() == nullptr) {
        CV_LOG(ImageLogger(), "Failed to hash partition passwords: failed to create crypt context\n");
        return false;
    }
    std::memcpy(text.data(), password.data(), password.size());
    auto& field = *reinterpret_cast<uint8_t(*)[kHashField]>(previous.data());
    if (HashIntoField(packet.HashAlgo, text.bytes(), uint32_t(password.size()), field) == 0) {
        CV_LOG(ImageLogger(), "Failed to hash partition passwords: failed to create crypt context\n");
        return false;
    }
    // A keyLength of 0 runs no rounds.
    for (uint32_t done = 0; done < keyLength;) {
        const uint32_t length = HashIntoField(packet.HashAlgo, previous.bytes(), kHashField, field);
        if (length == 0) {
            CV_LOG(ImageLogger(), "Failed to hash partition passwords.\n");
            return false;
        }
        const uint32_t piece = std::min(length, keyLength - done);
        std::memcpy(key + done, field, piece);
        done += piece;
    }
    return true;
}

bool CryptPartitionKey(std::string_view password, PartitionKeyPacket& packet, bool decrypt) {
    if (password.empty()) {
        CV_LOG(ImageLogger(), "Failed to crypt partition key: No password supplied\n");
        return true;
    }
    uint32_t ivLength = 0, keyLength = 0;
    if (!vddGetSizesFromPacket(packet.KeyCipher, &ivLength, &keyLength)) {
        CV_LOG(ImageLogger(), "Failed to crypt partition key: Cannot obtain sizes from packet\n");
        return false;
    }
    CSecureMemory key(keyLength);
    // A zero-length key may come with no buffer, which is accepted.
    if (key.data() == nullptr && keyLength != 0) {
        CV_LOG(ImageLogger(), "Failed to crypt partition key: Insufficent memory\n");
        return false;
    }
    if (!HashPartitionPassword(key.bytes(), password, packet, keyLength)) {
        CV_LOG(ImageLogger(), "Failed to crypt partition key: Failed to hash password\n");
        return false;
    }
    CipherContext context;
    if (context.Create(packet.KeyCipher, CRYPT_MODE_CBC) != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Failed to crypt partition key: Failed to create crypt context\n");
        return false;
    }
    CV_LOG(ImageLogger(), "Before CryptLoadKey\n");
    if (const CryptStatus status = Crypt_LoadKey(context.get(), key.data(), keyLength); status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "CryptLoadKey failed, st=%d\n", int(status));
        return false;
    }
    if (const CryptStatus status = Crypt_LoadIV(context.get(), packet.IV, ivLength); status != CRYPT_OK) {
        CV_LOG(ImageLogger(), "Crypt_LoadIV failed, st=%d\n", int(status));
        return false;
    }
    // Only kPartitionKeyBlockSize bytes at kPartitionKeyBlockOffset are transformed in place; the
    // rest of the packet stays as stored.
    uint8_t* block = reinterpret_cast<uint8_t*>(&packet) + kPartitionKeyBlockOffset;
    bool done = false;
    if (decrypt) {
        done = Crypt_Decrypt(context.get(), block, kPartitionKeyBlockSize) == CRYPT_OK;
        CV_LOG(ImageLogger(), "Decrypt: os=%s, sig=%x\n", done ? "TRUE" : "FALSE", packet.Check);
    } else {
        CV_LOG(ImageLogger(), "Encrypt: sig=%x\n", packet.Check);
        done = Crypt_Encrypt(context.get(), block, kPartitionKeyBlockSize) == CRYPT_OK;
    }
    if (!done) CV_LOG(ImageLogger(), "Failed to crypt partition key\n");
    return done;
}

bool DecryptPartitionKey(PartitionKeyPacket& packet, std::string_view password) {
    return CryptPartitionKey(password, packet, true);
}

PacketCheck OpenPartitionKeyPacket(PartitionKeyPacket& packet, std::string_view password) {
    // The signature is tested before any decryption; after decryption the Check field decides
    // between an opened packet and a bad password.
    if (packet.Signature != kPartitionKeySignature) return PacketCheck::kBadSignature;
    if (!DecryptPartitionKey(packet, password)) return PacketCheck::kDecryptFailed;
    return packet.Check == kPartitionKeyCheck ? PacketCheck::kOpened : PacketCheck::kBadPassword;
}

void PacketKeyMaterial(const PartitionKeyPacket& packet, uint32_t sectorSize, uint32_t scrambleFlags,
                       ImageKeyMaterial& out) {
    // Zeroed first so that fields not set here carry no leftover bytes.
    std::memset(&out, 0, sizeof out);
    out.HashAlgo = packet.HashAlgo;
    out.DataAlgo = packet.DataAlgo;
    std::memcpy(out.ScramblerIV, packet.ScramblerIV, sizeof packet.ScramblerIV);
    std::memcpy(out.MasterKey, packet.MasterKey, sizeof packet.MasterKey);
    out.SectorSize = sectorSize;
    out.ScrambleFlags = scrambleFlags;
}

}  // namespace cv::volume

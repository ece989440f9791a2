#pragma once
// The partition key packet: a partition's key, 184 bytes, kept in a key file
// or a token object and optionally encrypted under a password.
//
//   offset  size  field                                   under the password
//   0       4     signature 0x09873533                    no
//   4       16    hash GUID (hashes the password)         no
//   20      16    key cipher GUID (CBC, the password's)   no
//   36      16    IV of the protected block               no
//   52      4     check value kPartitionKeyCheck          yes
//   56      16    data cipher GUID (the sector cipher)    yes
//   72      64    master key                              yes
//   136     16    scrambler IV                            bytes 136-147 yes
//   152     32    zero                                    no
//
// The protected block is the 96 bytes from 52 to 147, encrypted in CBC with
// a key made from the password: h2 || h3 || ..., where h1 is the hash of the
// password's UTF-8 bytes and each next value is the hash of the previous
// one padded with zeros to 32 bytes. A packet made without a password keeps
// the block in the clear.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cvcipher/crypt_types.h"
#include "volume/image_crypt.h"

namespace cv::volume {

inline constexpr uint32_t kPartitionKeySignature = 0x09873533;
// The check value of every packet, tested after decryption to prove the password.
inline constexpr uint32_t kPartitionKeyCheck = 0x4B505643;
inline constexpr size_t kPartitionKeyBlockOffset = 52;
inline constexpr size_t kPartitionKeyBlockSize = 96;
inline constexpr uint32_t kPartitionKeyMaxIv = 16;

#pragma pack(push, 1)
struct PartitionKeyPacket {
    uint32_t Signature;
    CryptGuid HashAlgo;
    CryptGuid KeyCipher;
    uint8_t IV[16];
    uint32_t Check;
    CryptGuid DataAlgo;
    uint8_t MasterKey[64];
    uint8_t ScramblerIV[16];
    uint8_t Zero[32];
};
#pragma pack(pop)
static_assert(offsetof(PartitionKeyPacket, HashAlgo) == 4);
static_assert(offsetof(PartitionKeyPacket, KeyCipher) == 20);
static_assert(offsetof(PartitionKeyPacket, IV) == 36);
static_assert(offsetof(PartitionKeyPacket, Check) == kPartitionKeyBlockOffset);
static_assert(offsetof(PartitionKeyPacket, DataAlgo) == 56);
static_assert(offsetof(PartitionKeyPacket, MasterKey) == 72);
static_assert(offsetof(PartitionKeyPacket, ScramblerIV) == 136);
static_assert(offsetof(PartitionKeyPacket, Zero) == 152);
static_assert(sizeof(PartitionKeyPacket) == 184);

// A packet's bytes: exactly 184, else false.
bool ReadPartitionKeyPacket(std::span<const uint8_t> bytes, PartitionKeyPacket& out);

// Whether a key cipher of these CBC lengths can protect the packet's block:
// an IV of at most 16 bytes and a block size that divides 96.
bool KeyCipherFitsPacket(uint32_t blockSize, uint32_t ivSize);

// The IV and key lengths of the key cipher in CBC mode; false (logged) when
// the host does not know it or it does not fit the packet.
bool vddGetSizesFromPacket(CryptGuid cipher, uint32_t* ivLength, uint32_t* keyLength);

// The key the packet's hash makes of the password (UTF-8, without a
// terminating zero): `keyLength` bytes of h2 || h3 || ...
bool HashPartitionPassword(uint8_t* key, std::string_view password, const PartitionKeyPacket& packet,
                           uint32_t keyLength);

// Encrypts or decrypts the protected block in place. An empty password
// leaves the packet as it is and succeeds (a packet kept in the clear).
bool CryptPartitionKey(std::string_view password, PartitionKeyPacket& packet, bool decrypt);
bool DecryptPartitionKey(PartitionKeyPacket& packet, std::string_view password);

// What opening a packet with a password found, tested in this order.
enum class PacketCheck {
    kOpened,
    kBadSignature,   // "STR_PARTKEY_INVSIG"
    kDecryptFailed,  // the cipher host could not decrypt
    kBadPassword,    // "STR_PARTKEY_INVPASS": the check value differs
};

// The packet checked and decrypted in place; keep it in locked memory.
PacketCheck OpenPartitionKeyPacket(PartitionKeyPacket& packet, std::string_view password);

// The key material of a decrypted packet, in `out` (locked memory, all of
// it written: zero beyond what the packet gives).
void PacketKeyMaterial(const PartitionKeyPacket& packet, uint32_t sectorSize, uint32_t scrambleFlags,
                       ImageKeyMaterial& out);

}  // namespace cv::volume

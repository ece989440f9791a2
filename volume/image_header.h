#pragma once
// The container header: the first block of every image file. It names the
// volume's algorithms and carries its master key, master-key IV and scrambler
// IV, encrypted under keys derived from the user's key material.
#include <cstddef>
#include <cstdint>

#include "cvcipher/crypt_types.h"

#define IMAGE_API extern "C" __attribute__((visibility("default")))

extern "C" {

// The decoded header. Bytes 0-195 have the layout of the decrypted start of
// the header block; the rest exists in memory only. Callers keep it in
// page-locked memory.
#pragma pack(push, 1)
struct ImageHeader {
    uint8_t HeaderIV[64];
    CryptGuid HeaderAlgo;  // also the check value of the body
    uint32_t Version;      // major << 16 | minor; the minor version holds the scramble flags
    uint8_t DiskID[16];
    uint64_t CreationTime;  // FILETIME, UTC
    CryptGuid DataAlgo;
    CryptGuid KeyAlgo;
    CryptGuid HashAlgo;
    uint32_t SectorSize;
    uint32_t HeaderLength;
    uint64_t VolumeSize;
    uint32_t MasterKeyIVOffset;
    uint32_t MasterKeyIVLength;
    uint32_t MasterKeyOffset;
    uint32_t MasterKeyLength;
    uint32_t ScramblerIVOffset;
    uint32_t ScramblerIVLength;
    // In memory only.
    uint8_t MasterKeyIV[64];
    uint8_t MasterKey[256];
    uint8_t ScramblerIV[64];
    uint32_t ScrambleFlags;  // 0 = sectors are scrambled
};
#pragma pack(pop)

static_assert(offsetof(ImageHeader, HeaderAlgo) == 64);
static_assert(offsetof(ImageHeader, Version) == 80);
static_assert(offsetof(ImageHeader, DiskID) == 84);
static_assert(offsetof(ImageHeader, CreationTime) == 100);
static_assert(offsetof(ImageHeader, DataAlgo) == 108);
static_assert(offsetof(ImageHeader, KeyAlgo) == 124);
static_assert(offsetof(ImageHeader, HashAlgo) == 140);
static_assert(offsetof(ImageHeader, SectorSize) == 156);
static_assert(offsetof(ImageHeader, HeaderLength) == 160);
static_assert(offsetof(ImageHeader, VolumeSize) == 164);
static_assert(offsetof(ImageHeader, MasterKeyIVOffset) == 172);
static_assert(offsetof(ImageHeader, MasterKeyIVLength) == 176);
static_assert(offsetof(ImageHeader, MasterKeyOffset) == 180);
static_assert(offsetof(ImageHeader, MasterKeyLength) == 184);
static_assert(offsetof(ImageHeader, ScramblerIVOffset) == 188);
static_assert(offsetof(ImageHeader, ScramblerIVLength) == 192);
static_assert(offsetof(ImageHeader, MasterKeyIV) == 196);
static_assert(offsetof(ImageHeader, MasterKey) == 260);
static_assert(offsetof(ImageHeader, ScramblerIV) == 516);
static_assert(offsetof(ImageHeader, ScrambleFlags) == 580);
static_assert(sizeof(ImageHeader) == 584);

// Results of the header operations: the value names the failing field and step.
enum : int {
    IMAGE_OK = 0,
    IMAGE_CRYPT_FAILED = 1,     // a cipher-host call failed, or an algorithm has no CBC description
    IMAGE_UNKNOWN_VERSION = 2,  // major version above 1
    IMAGE_INCOMPLETE = 3,       // the block is too short for what it describes
    IMAGE_NO_MATCH = 5,         // wrong key material, or not a container
    IMAGE_BAD_SIZE = 6,         // size query with a size, value longer than its slot, bad argument
    IMAGE_BUFFER_TOO_SMALL = 7,
    IMAGE_NO_LOCKED_MEMORY = 8,
    IMAGE_NO_ALGO_LIST = 10,
    // Body (base 0) and the three key fields (bases 256, 512, 768): base + step.
    IMAGE_FIELD_BAD_POSITION = 4,  // length or position (key fields only)
    IMAGE_FIELD_CONTEXT = 11,
    IMAGE_FIELD_DERIVE = 12,
    IMAGE_FIELD_LOAD_IV = 13,
    IMAGE_FIELD_DECRYPT = 14,
    IMAGE_BASE_MASTER_KEY_IV = 256,
    IMAGE_BASE_MASTER_KEY = 512,
    IMAGE_BASE_SCRAMBLER_IV = 768,
};

inline constexpr uint32_t IMAGE_HEADER_VERSION = 0x00010000;

// Fills a zeroed header with fresh random values for a new volume.
IMAGE_API int Image_CreateHeader(CryptGuid keyAlgo, CryptGuid hashAlgo, CryptGuid dataAlgo, uint64_t volumeSize,
                                 uint32_t sectorSize, ImageHeader* header);

// Builds the header block. Call first with a null buffer and *size 0 to learn
// the block length, then with a buffer of at least that many bytes.
IMAGE_API int Image_SaveHeader(const ImageHeader* header, const void* keyMaterial, uint32_t keyMaterialLength,
                               uint8_t* buffer, uint32_t* size);

// Finds the header's algorithms by trial and decodes the block. Never reads
// outside the blockLength bytes given.
IMAGE_API int Image_LoadHeader(const uint8_t* block, uint32_t blockLength, const void* keyMaterial,
                               uint32_t keyMaterialLength, ImageHeader* header);

// Replaces the random values and the algorithms of a loaded header in place;
// the volume's identity, time, version and sizes stay.
IMAGE_API int Image_RenewHeaderKeys(ImageHeader* header, CryptGuid keyAlgo, CryptGuid hashAlgo, CryptGuid dataAlgo);

}  // extern "C"

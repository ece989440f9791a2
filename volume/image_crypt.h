#pragma once
// The sector cipher: turns plaintext sectors of a volume into stored sectors
// and back. Each sector is optionally scrambled (an unkeyed pass over its
// 32-bit words that mixes in the sector number), then encrypted with the data
// cipher in CBC mode with the sector's own last IV-length bytes as IV.
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "cvcipher/crypt_types.h"
#include "volume/image_header.h"

extern "C" {

// The sector-cipher state of one open volume; it stays in its process.
struct ImageCryptContext {
    CryptContextHandle Cipher;  // data cipher, CBC, master key loaded
    uint32_t SectorSize;
    uint32_t IVLength;
    uint8_t ScramblerIV[64];  // the scrambler's words before each sector
    uint32_t ScrambleFlags;   // 0 = scramble
    std::mutex* Mutex;        // serialises every operation on this context
};

// The key material of an encrypted partition. It crosses processes (the
// driver's partition mount request) and lives in page-locked memory.
#pragma pack(push, 1)
struct ImageKeyMaterial {
    CryptGuid HashAlgo;  // carried along; the sector cipher does not use it
    CryptGuid DataAlgo;
    uint8_t ScramblerIV[64];
    uint8_t MasterKey[256];
    uint32_t SectorSize;
    uint32_t ScrambleFlags;
};
#pragma pack(pop)
static_assert(offsetof(ImageKeyMaterial, DataAlgo) == 16);
static_assert(offsetof(ImageKeyMaterial, ScramblerIV) == 32);
static_assert(offsetof(ImageKeyMaterial, MasterKey) == 96);
static_assert(offsetof(ImageKeyMaterial, SectorSize) == 352);
static_assert(offsetof(ImageKeyMaterial, ScrambleFlags) == 356);
static_assert(sizeof(ImageKeyMaterial) == 360);

// All return 0 on success and 1 on failure (a cipher-host call failed, or the
// cipher or sector size cannot be used).
IMAGE_API int Image_CreateCryptContext(const ImageHeader* header, ImageCryptContext* context);
IMAGE_API int Image_CreatePartitionCryptContext(const ImageKeyMaterial* material, ImageCryptContext* context);
IMAGE_API int Image_DestroyCryptContext(ImageCryptContext* context);

// In place; sector numbers count up from firstSector.
IMAGE_API int Image_EncryptSectors(ImageCryptContext* context, void* buffer, uint32_t sectorCount,
                                   uint32_t firstSector);
IMAGE_API int Image_DecryptSectors(ImageCryptContext* context, void* buffer, uint32_t sectorCount,
                                   uint32_t firstSector);

// The scrambler term of word j: the n words before it (the last of them from
// the scrambler words when j < n), plus the sector number for word 0.
IMAGE_API uint32_t Image_ScramblerSum(const uint32_t* sectorWords, const uint32_t* scramblerWords, uint32_t n,
                                      uint32_t j, uint32_t sectorNumber);

}  // extern "C"

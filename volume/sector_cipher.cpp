// Image_EncryptSectors and Image_DecryptSectors: the per-sector path of every
// mounted volume. No allocation; one lock per call.
#include <mutex>

#include "cvcipher/crypt_api.h"
#include "volume/image_crypt.h"
#include "volume/image_log.h"
#include "volume/scrambler.h"

namespace {

bool Usable(const ImageCryptContext* context, const void* buffer) {
    return context != nullptr && context->Mutex != nullptr && buffer != nullptr;
}

// Stored = CBC(scrambled plaintext) with the sector's last IV-length bytes as IV.
bool EncryptSector(const ImageCryptContext& context, uint8_t* sector, uint32_t sectorNumber) {
    const uint32_t ivLength = context.IVLength;
    if (context.ScrambleFlags == 0) {
        cv::volume::ScrambleSector(sector, context.SectorSize / 4, context.ScramblerIV, ivLength / 4, sectorNumber);
    }
    CryptStatus status = Crypt_LoadIV(context.Cipher, sector + context.SectorSize - ivLength, ivLength);
    if (status != CRYPT_OK) {
        CV_LOG(cv::volume::ImageLogger(), "EncryptSectors::Crypt_LoadIV failed, err=%d\n", status);
        return false;
    }
    status = Crypt_Encrypt(context.Cipher, sector, context.SectorSize);
    if (status != CRYPT_OK) {
        CV_LOG(cv::volume::ImageLogger(), "EncryptSectors::Crypt_Encrypt failed, err=%d\n", status);
        return false;
    }
    return true;
}

// Every block but the first chains from stored bytes. The first block's IV
// is the plaintext of the last block, known only once the rest is decrypted:
// decrypting the whole sector under a zero IV leaves the first block off by
// exactly that value, which is then XORed in. One IV load and one decryption
// per sector, and nothing depends on what the cipher reports as its IV.
bool DecryptSector(const ImageCryptContext& context, uint8_t* sector, uint32_t sectorNumber) {
    static constexpr uint8_t kZeroIV[sizeof(ImageCryptContext::ScramblerIV)] = {};
    const uint32_t ivLength = context.IVLength;
    CryptStatus status = Crypt_LoadIV(context.Cipher, kZeroIV, ivLength);
    if (status != CRYPT_OK) {
        CV_LOG(cv::volume::ImageLogger(), "Crypt_LoadIV failed, code=%u\n", status);
        return false;
    }
    status = Crypt_Decrypt(context.Cipher, sector, context.SectorSize);
    if (status != CRYPT_OK) {
        CV_LOG(cv::volume::ImageLogger(), "Crypt_Decrypt failed, code=%u\n", status);
        return false;
    }
    const uint8_t* lastBlock = sector + context.SectorSize - ivLength;
    for (uint32_t k = 0; k < ivLength; ++k) sector[k] ^= lastBlock[k];
    if (context.ScrambleFlags == 0) {
        cv::volume::UnscrambleSector(sector, context.SectorSize / 4, context.ScramblerIV, ivLength / 4, sectorNumber);
    }
    return true;
}

template <typename SectorOp>
int ForEachSector(ImageCryptContext* context, void* buffer, uint32_t sectorCount, uint32_t firstSector, SectorOp op) {
    auto* sector = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < sectorCount; ++i, sector += context->SectorSize) {
        // Sector numbers are 32-bit and wrap like the volume's own counter.
        if (!op(*context, sector, firstSector + i)) return 1;
    }
    return 0;
}

}  // namespace

IMAGE_API int Image_EncryptSectors(ImageCryptContext* context, void* buffer, uint32_t sectorCount,
                                   uint32_t firstSector) {
    if (sectorCount == 0) return 0;
    if (!Usable(context, buffer)) return 1;
    std::lock_guard<std::mutex> lock(*context->Mutex);
    return ForEachSector(context, buffer, sectorCount, firstSector, EncryptSector);
}

IMAGE_API int Image_DecryptSectors(ImageCryptContext* context, void* buffer, uint32_t sectorCount,
                                   uint32_t firstSector) {
    if (sectorCount == 0) return 0;
    if (!Usable(context, buffer)) return 1;
    std::lock_guard<std::mutex> lock(*context->Mutex);
    CV_TRACE(cv::volume::ImageLogger(), "Image_DecryptSectors(n=%d, first=%d, scr=%d\n", static_cast<int>(sectorCount),
             static_cast<int>(firstSector), static_cast<int>(context->ScrambleFlags));
    return ForEachSector(context, buffer, sectorCount, firstSector, DecryptSector);
}

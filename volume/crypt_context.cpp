// Building and destroying the sector-cipher context of a volume.
#include <cstring>
#include <new>

#include "cvcipher/crypt_api.h"
#include "platform/memory/locked_memory.h"
#include "volume/cipher_context.h"
#include "volume/image_crypt.h"
#include "volume/image_log.h"

namespace {

// The data cipher keyed with the master key, and the record around it.
// copyScramblerIV is how many bytes of the scrambler words to take.
int BuildCryptContext(const CryptGuid& dataAlgo, const uint8_t* masterKey, size_t masterKeySlot, uint32_t sectorSize,
                      uint32_t scrambleFlags, const uint8_t* scramblerIV, bool copyWholeScramblerIV,
                      ImageCryptContext* out) {
    cv::volume::CipherContext cipher;
    if (cipher.Create(dataAlgo, CRYPT_MODE_CBC) != CRYPT_OK) return 1;
    CryptAlgoInfo info{};
    if (Crypt_QueryAlgoMode(dataAlgo, CRYPT_MODE_CBC, &info) != CRYPT_OK) return 1;
    // Decryption restarts CBC one IV-length into the sector and needs a second
    // block to recover the first; anything else would garble stored data.
    if (info.keySize > masterKeySlot || info.ivSize == 0 || info.ivSize > sizeof(out->ScramblerIV) ||
        info.ivSize != info.blockSize || sectorSize % 4 != 0 || sectorSize % info.blockSize != 0 ||
        sectorSize < 2 * info.ivSize) {
        CV_LOG(cv::volume::ImageLogger(), "Image_CreateCryptContext: unusable cipher or sector size %u\n", sectorSize);
        return 1;
    }
    if (Crypt_LoadKey(cipher.get(), masterKey, info.keySize) != CRYPT_OK) return 1;
    auto* mutex = new (std::nothrow) std::mutex;
    if (mutex == nullptr) return 1;

    std::memset(out, 0, sizeof(*out));
    out->SectorSize = sectorSize;
    out->IVLength = info.ivSize;
    out->ScrambleFlags = scrambleFlags;
    std::memcpy(out->ScramblerIV, scramblerIV, copyWholeScramblerIV ? sizeof(out->ScramblerIV) : info.ivSize);
    out->Mutex = mutex;
    out->Cipher = cipher.release();
    return 0;
}

}  // namespace

IMAGE_API int Image_CreateCryptContext(const ImageHeader* header, ImageCryptContext* context) {
    if (header == nullptr || context == nullptr) return 1;
    return BuildCryptContext(header->DataAlgo, header->MasterKey, sizeof(header->MasterKey), header->SectorSize,
                             header->ScrambleFlags, header->ScramblerIV, false, context);
}

IMAGE_API int Image_CreatePartitionCryptContext(const ImageKeyMaterial* material, ImageCryptContext* context) {
    if (material == nullptr || context == nullptr) return 1;
    return BuildCryptContext(material->DataAlgo, material->MasterKey, sizeof(material->MasterKey), material->SectorSize,
                             material->ScrambleFlags, material->ScramblerIV, true, context);
}

IMAGE_API int Image_DestroyCryptContext(ImageCryptContext* context) {
    if (context == nullptr) return 0;
    if (context->Mutex != nullptr) {
        {
            // Waits for an operation in progress to finish.
            std::lock_guard<std::mutex> lock(*context->Mutex);
            Crypt_DestroyContext(context->Cipher);
        }
        delete context->Mutex;
    }
    cv::mem::SecureWipe(context, sizeof(*context));
    return 0;
}

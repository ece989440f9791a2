// Image_SaveHeader: builds the header block under the key material.
#include <bit>
#include <cstring>

#include "platform/base/record_fields.h"
#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_fields.h"
#include "volume/locked_scratch.h"

// The block is built by copying the header struct's bytes directly, which matches the stored
// layout only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "the header block is stored little-endian");

namespace cv::volume {
namespace {

// Keys a fresh context of the cipher and encrypts one region of the block.
void EncryptRegion(const RegionKey& key, KeyMaterial material, const uint8_t* iv, uint32_t ivLength, uint8_t* data,
                   uint32_t length) {
    CipherContext context;
    if (context.Create(key.cipher, CRYPT_MODE_CBC) != CRYPT_OK) Raise(IMAGE_CRYPT_FAILED);
    // Any failing step raises before the caller's buffer is written, so a partly encrypted block
    // is never handed out.
    if (CryptRegion(context.get(), key, material, iv, ivLength, data, length, Direction::Encrypt).step != 0) {
        Raise(IMAGE_CRYPT_FAILED);
    }
}

void FillRandom(const CryptGuid& algorithm, uint8_t* buffer, uint32_t length) {
    CryptGuid plugin{};
    // Random bytes come from the plug-in that provides the header cipher.
    if (Crypt_QueryAlgoPlugin(algorithm, &plugin) != CRYPT_OK) Raise(IMAGE_CRYPT_FAILED);
    if (Crypt_GetRandom(plugin, buffer, length) != CRYPT_OK) Raise(IMAGE_CRYPT_FAILED);
}

// Works in two calls: a null buffer with size 0 only reports the block length; otherwise the block
// is written and size is set to its length.
void SaveHeader(const ImageHeader& header, KeyMaterial material, uint8_t* buffer, uint32_t& size) {
    AlgoLengths headerAlgo = GetAlgoInfo(header.HeaderAlgo);
    AlgoLengths keyAlgo = GetAlgoInfo(header.KeyAlgo);
    AlgoLengths dataAlgo = GetAlgoInfo(header.DataAlgo);
    // Each algorithm's IV and key must fit the header's fixed slots, and a zero sector size gives
    // no unit to round the block to.
    if (header.SectorSize == 0 || headerAlgo.iv > sizeof(header.HeaderIV) || keyAlgo.iv > sizeof(header.MasterKeyIV) ||
        dataAlgo.key > sizeof(header.MasterKey) || dataAlgo.iv > sizeof(header.ScramblerIV)) {
        Raise(IMAGE_BAD_SIZE);
    }
    HeaderLayout layout = ComputeHeaderLayout(headerAlgo, keyAlgo, dataAlgo);
    // For example, a content length of 700 with 512-byte sectors gives a 1024-byte block.
    uint64_t blockLength = RoundUp(layout.contentLength, header.SectorSize);
    if (blockLength > UINT32_MAX) Raise(IMAGE_BAD_SIZE);
    if (buffer == nullptr) {
        // A null buffer is a length query only when size is 0; any other size raises.
        if (size != 0) Raise(IMAGE_BAD_SIZE);
        size = static_cast<uint32_t>(blockLength);
        return;
    }
    if (size < blockLength) Raise(IMAGE_BUFFER_TOO_SMALL);

    // The plaintext block holds the master key: build it in locked memory and
    // hand the caller only the finished, encrypted block.
    uint32_t length = static_cast<uint32_t>(blockLength);
    cv::mem::LockedBuffer work = LockedScratch(length);
    uint8_t* block = work.data();
    // Filling the whole block first leaves every byte that is not written later, such as padding
    // and the tails of slots, random rather than zero.
    FillRandom(header.HeaderAlgo, block, length);
    std::memcpy(block, &header, kHeaderIVLength + kBodyFieldsLength);
    // The struct's own stored length and field positions are overwritten with the values the
    // layout computed.
    PutFieldValue<uint32_t>(block, offsetof(ImageHeader, HeaderLength), length);
    for (const KeyFieldSpec& desc : kKeyFields) {
        const HeaderField& field = layout.*desc.layoutField;
        PutFieldValue<uint32_t>(block, desc.storedOffsetAt, field.offset);
        PutFieldValue<uint32_t>(block, desc.storedLengthAt, field.length);
    }

    // The body is encrypted under the header cipher; the IV area in front of it stays in plaintext
    // so a reader can take the IV from the block.
    EncryptRegion({HeaderKey::Body, header.HeaderAlgo, headerAlgo.key, header.HashAlgo, nullptr}, material,
                  header.HeaderIV, headerAlgo.iv, block + kHeaderIVLength, layout.bodyLength);
    for (const KeyFieldSpec& desc : kKeyFields) {
        const HeaderField& field = layout.*desc.layoutField;
        // Only valueLength bytes are copied, so the rest of the field.length region keeps its
        // random fill; each key field is then encrypted under the key cipher with its own IV and
        // the disk ID.
        std::memcpy(block + field.offset, FieldSlot(header, desc), field.valueLength);
        EncryptRegion({desc.key, header.KeyAlgo, keyAlgo.key, header.HashAlgo, header.DiskID}, material,
                      FieldIV(header, desc), keyAlgo.iv, block + field.offset, field.length);
    }
    std::memcpy(buffer, block, length);
    size = length;
}

}  // namespace
}  // namespace cv::volume

IMAGE_API int Image_SaveHeader(const ImageHeader* header, const void* keyMaterial, uint32_t keyMaterialLength,
                               uint8_t* buffer, uint32_t* size) {
    using namespace cv::volume;
    // Argument errors return IMAGE_BAD_SIZE directly, and key material may be null only with a
    // zero length; every error raised inside SaveHeader comes back as its HeaderError code.
    if (header == nullptr || size == nullptr || (keyMaterial == nullptr && keyMaterialLength != 0)) {
        return IMAGE_BAD_SIZE;
    }
    try {
        SaveHeader(*header, {keyMaterial, keyMaterialLength}, buffer, *size);
    } catch (const HeaderError& error) {
        return error.code;
    }
    return IMAGE_OK;
}

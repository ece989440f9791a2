/*
 * Decodes a header block once its header cipher and hash are known. Image_DecryptHeader takes the
 * 64 leading bytes as HeaderIV and decrypts the body to get the fields from HeaderAlgo onward. It
 * then computes the expected layout from the three algorithms' lengths and decrypts each key field
 * in kKeyFields order. PlaceKeyField checks a field's stored position against that layout and the
 * block before any byte is read. Each failure is raised as a status made of the region's base plus
 * the step that failed.
 */
#include <cstring>

#include "platform/base/record_fields.h"
#include "volume/algo_info.h"
#include "volume/cipher_context.h"
#include "volume/header_error.h"
#include "volume/header_fields.h"
#include "volume/header_reader.h"
#include "volume/image_log.h"

namespace cv::volume {
namespace {

[[noreturn]] void RaiseIncomplete() {
    CV_LOG(ImageLogger(), "Incomplete header\n");
    Raise(IMAGE_INCOMPLETE);
}

// Any step other than key derivation or IV loading is logged as a decryption failure.
void LogRegionFailure(const RegionResult& result) {
    switch (result.step) {
        case IMAGE_FIELD_DERIVE: CV_LOG(ImageLogger(), "Crypt_DeriveKey failed: %d\n", result.status); break;
        case IMAGE_FIELD_LOAD_IV: CV_LOG(ImageLogger(), "Crypt_LoadIV failed: %d\n", result.status); break;
        default: CV_LOG(ImageLogger(), "Crypt_Decrypt failed: %d\n", result.status); break;
    }
}

// Decrypts a copy of one region of the block into `work` with a freshly keyed
// context of the cipher; failures raise base + step. Each region starts from
// the block's own bytes, whatever an earlier region left in `work`.
void DecryptRegion(const uint8_t* region, uint32_t length, uint8_t* work, const RegionKey& key, KeyMaterial material,
                   const uint8_t* iv, uint32_t ivLength, int statusBase, bool logFailures) {
    std::memcpy(work, region, length);
    CipherContext context;
    CryptStatus status = context.Create(key.cipher, CRYPT_MODE_CBC);
    if (status != CRYPT_OK) {
        if (logFailures) CV_LOG(ImageLogger(), "Crypt_CreateContext failed: %d\n", status);
        Raise(statusBase + IMAGE_FIELD_CONTEXT);
    }
    RegionResult result = CryptRegion(context.get(), key, material, iv, ivLength, work, length, Direction::Decrypt);
    if (result.step != 0) {
        if (logFailures) LogRegionFailure(result);
        Raise(statusBase + result.step);
    }
}

void DecryptKeyField(const uint8_t* block, uint32_t blockLength, uint8_t* work, KeyMaterial material,
                     const AlgoLengths& keyAlgo, const HeaderLayout& layout, const KeyFieldSpec& desc,
                     ImageHeader& out) {
    const HeaderField field = PlaceKeyField(out, blockLength, layout, desc);
    DecryptRegion(block + field.offset, field.length, work,
                  {desc.key, out.KeyAlgo, keyAlgo.key, out.HashAlgo, out.DiskID}, material, FieldIV(out, desc),
                  keyAlgo.iv, desc.statusBase, desc.key == HeaderKey::MasterKeyIV);
    // Writing the master-key IV slot here sets what FieldIV returns for the two later fields, so
    // the fields must be decoded in this order.
    std::memcpy(FieldSlot(out, desc), work, field.valueLength);
}

}  // namespace

HeaderField PlaceKeyField(const ImageHeader& decoded, uint32_t blockLength, const HeaderLayout& layout,
                          const KeyFieldSpec& desc) {
    const HeaderField& expected = layout.*desc.layoutField;
    bool logged = desc.key == HeaderKey::MasterKeyIV;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&decoded);
    uint32_t offset = FieldValue<uint32_t>(bytes, desc.storedOffsetAt);
    uint32_t length = FieldValue<uint32_t>(bytes, desc.storedLengthAt);
    // The stored length must equal the layout's padded length exactly, not merely be large enough.
    if (length != expected.length) {
        if (logged) CV_LOG(ImageLogger(), "Invalid IV len\n");
        Raise(desc.statusBase + IMAGE_FIELD_BAD_POSITION);
    }
    // The sum is done in 64 bits because offset 0xFFFFFFF0 with length 32 would wrap to 16 in 32
    // bits and pass both tests.
    uint64_t end = uint64_t{offset} + length;
    if (end > decoded.HeaderLength) {
        if (logged) CV_LOG(ImageLogger(), "Invalid header len\n");
        Raise(desc.statusBase + IMAGE_FIELD_BAD_POSITION);
    }
    // This test comes after the HeaderLength test, so a field that the header claims but the
    // caller's block cuts short reports IMAGE_INCOMPLETE, not a bad position.
    if (end > blockLength) RaiseIncomplete();
    if (expected.valueLength > desc.slotSize) Raise(IMAGE_BAD_SIZE);
    return {offset, length, expected.valueLength};
}

void Image_DecryptHeader(const uint8_t* block, uint32_t blockLength, uint8_t* work, KeyMaterial material,
                         const CryptGuid& cipher, const CryptGuid& hash, ImageHeader& out) {
    AlgoLengths headerAlgo = GetAlgoInfo(cipher);
    uint32_t bodyLength = BodyLength(headerAlgo);
    // This check keeps the whole body region inside the block before anything is copied.
    if (uint64_t{kHeaderIVLength} + bodyLength > blockLength) RaiseIncomplete();
    if (headerAlgo.iv > sizeof(out.HeaderIV)) Raise(IMAGE_BAD_SIZE);
    std::memcpy(out.HeaderIV, block, kHeaderIVLength);

    DecryptRegion(block + kHeaderIVLength, bodyLength, work, {HeaderKey::Body, cipher, headerAlgo.key, hash, nullptr},
                  material, out.HeaderIV, headerAlgo.iv, 0, /*logFailures=*/true);
    // Only the first 132 decrypted bytes are fields; the rest pads them to the header cipher's
    // block.
    std::memcpy(&out.HeaderAlgo, work, kBodyFieldsLength);

    // The key fields follow in block order; the master-key IV comes first, so
    // its slot check also bounds the IV the other two fields use.
    AlgoLengths keyAlgo = GetAlgoInfo(out.KeyAlgo);
    AlgoLengths dataAlgo = GetAlgoInfo(out.DataAlgo);
    // Example: with block and IV of 16 for both ciphers and a 32-byte data key, the body is 144
    // bytes. The fields then sit at 208 (16 bytes), 224 (32 bytes) and 256 (16 bytes).
    HeaderLayout layout = ComputeHeaderLayout(headerAlgo, keyAlgo, dataAlgo);
    for (const KeyFieldSpec& desc : kKeyFields) {
        DecryptKeyField(block, blockLength, work, material, keyAlgo, layout, desc, out);
    }
}

}  // namespace cv::volume

#pragma once
// The three key fields of a header block, in block order: where each one's
// value sits in ImageHeader, where the block records its position, and the
// base of its status codes.
#include <cstddef>
#include <cstdint>

#include "volume/header_keys.h"
#include "volume/header_layout.h"
#include "volume/image_header.h"

namespace cv::volume {

struct KeyFieldSpec {
    HeaderKey key;
    int statusBase;
    HeaderField HeaderLayout::*layoutField;
    size_t slotOffset;  // of the value in ImageHeader
    size_t slotSize;
    size_t storedOffsetAt;  // of its offset and length fields, in ImageHeader and in the block alike
    size_t storedLengthAt;
    bool headerIVIsIV;  // otherwise the master-key IV is the field's IV
};

inline constexpr KeyFieldSpec kKeyFields[] = {
    {HeaderKey::MasterKeyIV, IMAGE_BASE_MASTER_KEY_IV, &HeaderLayout::masterKeyIV, offsetof(ImageHeader, MasterKeyIV),
     sizeof(ImageHeader::MasterKeyIV), offsetof(ImageHeader, MasterKeyIVOffset),
     offsetof(ImageHeader, MasterKeyIVLength), true},
    {HeaderKey::MasterKey, IMAGE_BASE_MASTER_KEY, &HeaderLayout::masterKey, offsetof(ImageHeader, MasterKey),
     sizeof(ImageHeader::MasterKey), offsetof(ImageHeader, MasterKeyOffset), offsetof(ImageHeader, MasterKeyLength),
     false},
    {HeaderKey::ScramblerIV, IMAGE_BASE_SCRAMBLER_IV, &HeaderLayout::scramblerIV, offsetof(ImageHeader, ScramblerIV),
     sizeof(ImageHeader::ScramblerIV), offsetof(ImageHeader, ScramblerIVOffset),
     offsetof(ImageHeader, ScramblerIVLength), false},
};

inline uint8_t* FieldSlot(ImageHeader& header, const KeyFieldSpec& desc) {
    return reinterpret_cast<uint8_t*>(&header) + desc.slotOffset;
}
inline const uint8_t* FieldSlot(const ImageHeader& header, const KeyFieldSpec& desc) {
    return reinterpret_cast<const uint8_t*>(&header) + desc.slotOffset;
}

// The IV of a key field's CBC pass: the first iv(KeyAlgo) bytes of HeaderIV
// or of the master-key IV.
inline const uint8_t* FieldIV(const ImageHeader& header, const KeyFieldSpec& desc) {
    return desc.headerIVIsIV ? header.HeaderIV : header.MasterKeyIV;
}

}  // namespace cv::volume

#pragma once
// Where each part of a header block lies, from the lengths of its algorithms.
#include <cstdint>

#include "volume/algo_info.h"

namespace cv::volume {

// The decoded fields HeaderAlgo .. ScramblerIVLength sit at block bytes 64-195.
inline constexpr uint32_t kHeaderIVLength = 64;
inline constexpr uint32_t kBodyFieldsLength = 132;

struct HeaderField {
    uint32_t offset;       // in the block
    uint32_t length;       // padded to the key cipher's block size
    uint32_t valueLength;  // bytes of the value itself
};

struct HeaderLayout {
    uint32_t bodyLength;  // fields padded to the header cipher's block size
    HeaderField masterKeyIV;
    HeaderField masterKey;
    HeaderField scramblerIV;
    uint64_t contentLength;  // up to the end of the scrambler IV field
};

inline uint32_t BodyLength(const AlgoLengths& headerAlgo) {
    return static_cast<uint32_t>(RoundUp(kBodyFieldsLength, headerAlgo.block));
}

inline HeaderLayout ComputeHeaderLayout(const AlgoLengths& headerAlgo, const AlgoLengths& keyAlgo,
                                        const AlgoLengths& dataAlgo) {
    HeaderLayout layout{};
    layout.bodyLength = BodyLength(headerAlgo);
    uint64_t at = kHeaderIVLength + layout.bodyLength;
    auto place = [&](HeaderField& field, uint32_t value) {
        field.offset = static_cast<uint32_t>(at);
        field.length = static_cast<uint32_t>(RoundUp(value, keyAlgo.block));
        field.valueLength = value;
        at += field.length;
    };
    place(layout.masterKeyIV, keyAlgo.iv);
    place(layout.masterKey, dataAlgo.key);
    place(layout.scramblerIV, dataAlgo.iv);
    layout.contentLength = at;
    return layout;
}

}  // namespace cv::volume

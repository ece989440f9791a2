// The header decoder's field checks at thousands of inputs a second: an input
// is a block length (4 bytes, little-endian) and the 132 decoded bytes of a
// header body (HeaderAlgo to ScramblerIVLength), so the fuzzer chooses every
// decoded field directly instead of through the body's encryption, and no key
// is derived. Whatever the fields say, a key field the checks let through
// lies inside the block, its value fits its slot, and the IV that decrypts
// it fits the header's IV slots: what the decoder then reads and writes.
#include <cstdint>
#include <cstring>

#include "volume/fuzz/fuzz_headers.h"
#include "volume/header_error.h"
#include "volume/header_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::volume;
    static const bool ready = fuzz::StartCipherHost();
    uint32_t blockLength = 0;
    if (!ready || size < sizeof(blockLength) + kBodyFieldsLength) return 0;
    std::memcpy(&blockLength, data, sizeof(blockLength));
    ImageHeader decoded{};
    std::memcpy(&decoded.HeaderAlgo, data + sizeof(blockLength), kBodyFieldsLength);
    try {
        const AlgoLengths keyAlgo = GetAlgoInfo(decoded.KeyAlgo);
        const HeaderLayout layout =
            ComputeHeaderLayout(GetAlgoInfo(decoded.HeaderAlgo), keyAlgo, GetAlgoInfo(decoded.DataAlgo));
        for (const KeyFieldSpec& field : kKeyFields) {
            const HeaderField placed = PlaceKeyField(decoded, blockLength, layout, field);
            if (uint64_t{placed.offset} + placed.length > blockLength || placed.valueLength > placed.length ||
                placed.valueLength > field.slotSize || keyAlgo.iv > sizeof(decoded.MasterKeyIV)) {
                __builtin_trap();
            }
        }
    } catch (const HeaderError&) {
        // Refused: the status is the decoder's answer.
    }
    return 0;
}

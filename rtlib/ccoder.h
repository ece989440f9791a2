#pragma once
// Decoder of the language-file stream: adaptive Huffman coding over the
// CoderTree model. Any bit sequence decodes; truncated or foreign data only
// gives a shorter or meaningless text, never a read past the input.
#include <cstdint>
#include <memory>
#include <vector>

#include "rtlib/coder_tree.h"

struct CCoderState {
    std::vector<uint8_t> output;
    std::vector<uint8_t> input;
    int32_t inputLength = 0;
    int32_t inputPosition = 0;
    CoderTree tree;
    int32_t bitCounter = 0;  // bits left in the buffer
    uint32_t bitBuffer = 0;
};

class CCoder {
public:
    // Inputs longer than this are refused (the position is 32-bit signed).
    static constexpr size_t kMaxInput = 0x7FFFFFFF;

    CCoder();
    virtual ~CCoder();
    CCoder(const CCoder&) = delete;
    CCoder& operator=(const CCoder&) = delete;

    // Decodes the whole input, appending the bytes to output. Returns false
    // (output untouched) only for an input too long to address.
    bool Decode(std::vector<uint8_t>& output, const std::vector<uint8_t>& input);

private:
    // Next input bit; false when a byte is due and the input is exhausted.
    bool ReadBit(bool& bit);
    // One symbol: 0..255 a byte, 256/257 the end, negative a cut-off walk or
    // an exhausted input.
    int DecodeSymbol();

    std::unique_ptr<CCoderState> state_;
};

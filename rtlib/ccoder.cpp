/*
 * Decodes a bit stream by walking the shared CoderTree from the root, one input bit per step, and
 * updating the tree after each leaf so the model stays in step with the encoder's. Decode resets
 * all state before starting, so one CCoder can decode several inputs in turn.
 */
#include "rtlib/ccoder.h"

CCoder::CCoder() : state_(std::make_unique<CCoderState>()) {}

CCoder::~CCoder() = default;

bool CCoder::ReadBit(bool& bit) {
    CCoderState& s = *state_;
    if (s.bitCounter == 0) {
        if (s.inputPosition >= s.inputLength) return false;
        // Loads the next byte only when the previous one is used up, so the walk never reads past
        // inputLength.
        s.bitBuffer = s.input[static_cast<size_t>(s.inputPosition++)];
        s.bitCounter = 8;
    }
    --s.bitCounter;
    // Bits come out most significant first, the order in which the encoder's BitWriter puts them
    // in.
    bit = ((s.bitBuffer >> s.bitCounter) & 1) != 0;
    return true;
}

int CCoder::DecodeSymbol() {
    CCoderState& s = *state_;
    int node = CoderTree::kRoot;
    do {
        bool bit;
        if (!ReadBit(bit)) return -1;
        node = s.tree.Child(node, bit);
        // Once the last input byte is loaded the walk ends, even inside the
        // tree: the writer appends a byte that no code reaches into.
    } while (CoderTree::IsInternal(node) && s.inputPosition < s.inputLength);
    // A walk cut off on an internal node (1..257) gives a negative symbol here, which Decode
    // treats as the end.
    const int symbol = node - CoderTree::kFirstLeaf;
    // Only completed leaves adapt the tree, matching the encoder's update after each coded byte.
    if (symbol >= 0) s.tree.Update(symbol);
    return symbol;
}

bool CCoder::Decode(std::vector<uint8_t>& output, const std::vector<uint8_t>& input) {
    if (input.size() > kMaxInput) return false;
    CCoderState& s = *state_;
    s.input = input;
    s.inputLength = static_cast<int32_t>(input.size());
    s.inputPosition = 0;
    s.bitCounter = 0;
    s.bitBuffer = 0;
    s.tree.Reset();
    s.output.clear();
    for (;;) {
        const int symbol = DecodeSymbol();
        if (symbol < 0 || symbol > 255) break;
        s.output.push_back(static_cast<uint8_t>(symbol));
    }
    // Decoded bytes are appended after anything already in `output`.
    output.insert(output.end(), s.output.begin(), s.output.end());
    return true;
}

#include "rtlib/hib_encoder.h"

#include <algorithm>

#include "rtlib/coder_tree.h"
#include "rtlib/lang_map_file.h"

namespace hibc {

namespace {

// Appends bits, most significant first, to a byte vector.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& bytes) : bytes_(bytes) {}
    void Put(bool bit) {
        current_ = static_cast<uint8_t>((current_ << 1) | (bit ? 1 : 0));
        if (++count_ == 8) Flush();
    }
    // Pads the last byte with zero bits.
    void Finish() {
        while (count_ != 0) Put(false);
    }

private:
    void Flush() {
        bytes_.push_back(current_);
        current_ = 0;
        count_ = 0;
    }
    std::vector<uint8_t>& bytes_;
    uint8_t current_ = 0;
    int count_ = 0;
};

// The path from the root to the symbol's leaf, as the decoder walks it.
void PutSymbol(const CoderTree& tree, int symbol, BitWriter& out) {
    std::vector<bool> path;
    for (int node = CoderTree::LeafOf(symbol); node != CoderTree::kRoot; node = tree.Parent(node)) {
        path.push_back(tree.IsRightChild(node));
    }
    std::for_each(path.rbegin(), path.rend(), [&out](bool bit) { out.Put(bit); });
}

}  // namespace

std::vector<uint8_t> EncodeLanguageFile(const std::string& text) {
    std::vector<uint8_t> file(LangMapFile::kSignature, LangMapFile::kSignature + LangMapFile::kSignatureSize);
    CoderTree tree;
    BitWriter bits(file);
    for (unsigned char c : text) {
        PutSymbol(tree, c, bits);
        tree.Update(c);
    }
    PutSymbol(tree, CoderTree::kEndOfStream, bits);
    bits.Finish();
    // The decoder ends a walk once it has loaded the last byte, so no code may
    // reach into it.
    file.push_back(0);
    return file;
}

}  // namespace hibc

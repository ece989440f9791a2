#pragma once
// The adaptive code tree of the language-file coder. The decoder (CCoder) and
// the language-file compiler (hibc) both drive this one model, so what the
// compiler writes is exactly what the decoder reads.
//
// Node 1 is the root, nodes 1..257 are internal, leaves 258..515 stand for
// symbols 0..257: byte values, then the two end codes.
#include <array>
#include <cstdint>

class CoderTree {
public:
    static constexpr int kRoot = 1;
    static constexpr int kLastInternal = 257;
    static constexpr int kFirstLeaf = 258;
    static constexpr int kNodes = 516;  // node numbers 0..515, 0 unused
    static constexpr int kEndOfStream = 256;

    CoderTree() { Reset(); }

    // The starting tree: a complete binary tree in heap order, every weight 1.
    void Reset();

    static bool IsInternal(int node) { return node >= kRoot && node <= kLastInternal; }
    static int LeafOf(int symbol) { return symbol + kFirstLeaf; }

    // Child of an internal node: bit 1 goes right, bit 0 left.
    int Child(int node, bool bit) const { return bit ? right_[node] : left_[node]; }
    int Parent(int node) const { return parent_[node]; }
    bool IsRightChild(int node) const { return right_[parent_[node]] == node; }

    // Adapts the tree after a symbol has been coded.
    void Update(int symbol);

private:
    int Sibling(int node) const;
    // Recomputes the weights on the path from a node to the root.
    void UpdateWeights(int node);

    std::array<int32_t, kLastInternal + 1> left_{};
    std::array<int32_t, kLastInternal + 1> right_{};
    std::array<int32_t, kNodes> parent_{};
    std::array<uint32_t, kNodes> weight_{};
};

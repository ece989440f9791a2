#include "rtlib/coder_tree.h"

void CoderTree::Reset() {
    for (int n = kRoot; n <= kLastInternal; ++n) {
        left_[n] = 2 * n;
        right_[n] = 2 * n + 1;
    }
    for (int i = 2; i < kNodes; ++i) {
        parent_[i] = i / 2;
        weight_[i] = 1;
    }
    parent_[kRoot] = 0;
    weight_[kRoot] = 0;  // written by the first update before it is read
}

int CoderTree::Sibling(int node) const {
    const int p = parent_[node];
    return left_[p] == node ? right_[p] : left_[p];
}

void CoderTree::UpdateWeights(int node) {
    // Leaves keep weight 1; internal nodes become the sums of their children.
    while (node != kRoot) {
        weight_[parent_[node]] = weight_[node] + weight_[Sibling(node)];
        node = parent_[node];
    }
}

void CoderTree::Update(int symbol) {
    int x = LeafOf(symbol);
    int a = parent_[x];
    if (a == kRoot) return;
    UpdateWeights(x);
    while (a != kRoot) {
        const int c = parent_[a];
        const int u = left_[c] == a ? right_[c] : left_[c];  // the uncle of x
        if (weight_[x] > weight_[u]) {
            // x and its uncle trade places; x's former sibling stays under a.
            (left_[c] == u ? left_[c] : right_[c]) = x;
            (left_[a] == x ? left_[a] : right_[a]) = u;
            parent_[u] = a;
            parent_[x] = c;
            UpdateWeights(u);
            x = u;
        }
        x = parent_[x];
        a = parent_[x];
    }
}

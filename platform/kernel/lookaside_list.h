#pragma once
// A pool of equal-sized blocks that a driver takes and gives back often
// (request buffers, call records); freed blocks are kept for reuse up to a depth.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace cv::kernel {

enum class PoolMemory {
    Ordinary,
    Locked,  // page-locked, kept out of core dumps, wiped when released: for blocks that carry secrets
};

class LookasideList {
public:
    explicit LookasideList(size_t entrySize, size_t depth = 64, PoolMemory memory = PoolMemory::Ordinary)
        : entrySize_(entrySize), depth_(depth), memory_(memory) {}
    LookasideList(const LookasideList&) = delete;
    LookasideList& operator=(const LookasideList&) = delete;
    ~LookasideList();

    size_t entrySize() const { return entrySize_; }
    // A block of entrySize() bytes (contents undefined); null when memory is short.
    void* Allocate();
    void Free(void* block);

private:
    void Release(void* block);

    const size_t entrySize_;
    const size_t depth_;
    const PoolMemory memory_;
    std::mutex lock_;
    std::vector<void*> free_;
};

// A block taken from a lookaside list and given back when the holder ends.
class LookasideBlock {
public:
    explicit LookasideBlock(LookasideList& list) : list_(list), block_(list.Allocate()) {}
    ~LookasideBlock() {
        if (block_ != nullptr) {
            list_.Free(block_);
        }
    }
    LookasideBlock(const LookasideBlock&) = delete;
    LookasideBlock& operator=(const LookasideBlock&) = delete;

    bool valid() const { return block_ != nullptr; }
    uint8_t* data() const { return static_cast<uint8_t*>(block_); }
    size_t size() const { return list_.entrySize(); }

private:
    LookasideList& list_;
    void* block_;
};

}  // namespace cv::kernel

#pragma once
// A pool of equal-sized buffers, recycled instead of going back to the heap:
// the most recently freed buffer is handed out first. Buffers are 512-byte
// aligned so sector I/O can use them as they are. Nothing is released before
// FreeAll (or destruction).
#include <cstddef>
#include <mutex>
#include <vector>

class CFixedBufferPool {
public:
    CFixedBufferPool() = default;
    ~CFixedBufferPool() { FreeAll(); }
    CFixedBufferPool(const CFixedBufferPool&) = delete;
    CFixedBufferPool& operator=(const CFixedBufferPool&) = delete;

    // Set once before the first Allocate.
    void SetItemSize(size_t size) { itemSize_ = size; }
    size_t itemSize() const { return itemSize_; }

    // Null when memory cannot be had.
    void* Allocate();
    // False when the free stack cannot grow (the item is then released).
    bool Free(void* item);
    // Releases every free item; items still out are released by Free later.
    void FreeAll();

private:
    size_t itemSize_ = 0;
    std::mutex lock_;
    std::vector<void*> free_;
};

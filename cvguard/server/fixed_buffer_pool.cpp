/*
 * Hands out buffers from a mutex-guarded stack of freed items, or else from a fresh aligned
 * allocation made outside the lock. Free pushes an item back onto the stack, and if the stack
 * cannot grow it releases the item instead.
 */
#include "cvguard/server/fixed_buffer_pool.h"

#include <cstdlib>
#include <new>

namespace {
constexpr size_t kAlignment = 512;

// aligned_alloc needs a size that is a multiple of the alignment; for example, 1000 rounds up to
// 1024.
size_t RoundedSize(size_t size) { return (size + kAlignment - 1) / kAlignment * kAlignment; }
}  // namespace

void* CFixedBufferPool::Allocate() {
    {
        std::lock_guard held(lock_);
        if (!free_.empty()) {
            void* item = free_.back();
            free_.pop_back();
            return item;
        }
    }
    return std::aligned_alloc(kAlignment, RoundedSize(itemSize_));
}

bool CFixedBufferPool::Free(void* item) {
    if (item == nullptr) return true;
    std::lock_guard held(lock_);
    try {
        free_.push_back(item);
        return true;
    } catch (const std::bad_alloc&) {
        std::free(item);
        return false;
    }
}

void CFixedBufferPool::FreeAll() {
    std::lock_guard held(lock_);
    for (void* item : free_) std::free(item);
    free_.clear();
}

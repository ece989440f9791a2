/*
 * Keeps up to depth_ freed blocks in a vector under a mutex. Allocate reuses the most recently
 * freed block; otherwise it allocates a fresh one outside the lock, from locked memory or malloc
 * according to memory_.
 */
#include "platform/kernel/lookaside_list.h"

#include <cstdlib>

#include "platform/memory/locked_memory.h"

namespace cv::kernel {

LookasideList::~LookasideList() {
    for (void* block : free_) {
        Release(block);
    }
}

void LookasideList::Release(void* block) {
    if (memory_ == PoolMemory::Locked) {
        cv::mem::FreeLocked(block, entrySize_);
    } else {
        std::free(block);
    }
}

void* LookasideList::Allocate() {
    {
        std::lock_guard held(lock_);
        if (!free_.empty()) {
            void* block = free_.back();
            free_.pop_back();
            return block;
        }
    }
    return memory_ == PoolMemory::Locked ? cv::mem::AllocLocked(entrySize_) : std::malloc(entrySize_);
}

void LookasideList::Free(void* block) {
    if (block == nullptr) {
        return;
    }
    if (memory_ == PoolMemory::Locked) {
        cv::mem::SecureWipe(block, entrySize_);  // a kept block holds no secret either
    }
    {
        std::lock_guard held(lock_);
        // Past depth_, a freed block is released for good; the destructor releases only the blocks
        // still kept here.
        if (free_.size() < depth_) {
            free_.push_back(block);
            return;
        }
    }
    Release(block);
}

}  // namespace cv::kernel

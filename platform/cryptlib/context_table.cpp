/*
 * Maps handles to owned contexts through a fixed array of atomic pointers, the handle being the
 * slot index plus one, so 0 never names a context. Insert, Remove and Clear hold one mutex and
 * publish with release ordering, while Find reads with acquire and takes no lock. Remove and Clear
 * delete the contexts they take out.
 */
#include "platform/cryptlib/context_table.h"

namespace cv::cryptlib {

Handle ContextTable::Insert(std::unique_ptr<Context> context) {
    std::lock_guard lock(writeMutex_);
    for (int i = 0; i < kCapacity; ++i) {
        if (slots_[i].load(std::memory_order_relaxed) == nullptr) {
            slots_[i].store(context.release(), std::memory_order_release);
            // Slot 0 gives handle 1, slot 4095 handle 4096.
            return i + 1;
        }
    }
    // When the table is full, the context still owned by the argument is destroyed on return.
    return 0;
}

Context* ContextTable::Find(Handle handle) const {
    if (handle < 1 || handle > kCapacity) return nullptr;
    return slots_[handle - 1].load(std::memory_order_acquire);
}

bool ContextTable::Remove(Handle handle) {
    if (handle < 1 || handle > kCapacity) return false;
    std::unique_ptr<Context> removed;
    {
        std::lock_guard lock(writeMutex_);
        // The removed context is deleted when removed goes out of scope, after the lock is
        // released, so its destructor never holds up other insertions.
        removed.reset(slots_[handle - 1].exchange(nullptr, std::memory_order_acq_rel));
    }
    return removed != nullptr;
}

void ContextTable::Clear() {
    std::lock_guard lock(writeMutex_);
    for (auto& slot : slots_) delete slot.exchange(nullptr, std::memory_order_acq_rel);
}

}  // namespace cv::cryptlib

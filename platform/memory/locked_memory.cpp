/*
 * Allocates memory for secrets as private anonymous mappings that are page-locked and excluded
 * from core dumps, and releases it by wiping, unlocking and unmapping in that order. Failures set
 * a Win32-style last error and return null. LockedBuffer owns one such block with its size, frees
 * it on destruction or move assignment, and leaves a moved-from buffer empty.
 */
#include "platform/memory/locked_memory.h"

#include <sys/mman.h>

#include <cstring>
#include <utility>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"

namespace cv::mem {

void SecureWipe(void* data, size_t size) {
    // Null or empty input is accepted as a no-op, so callers need no check of their own.
    if (data != nullptr && size != 0) {
        explicit_bzero(data, size);
    }
}

void* AllocLocked(size_t size) {
    // Reported as an invalid parameter rather than as lack of memory.
    if (size == 0) {
        SetLastError(win32::kInvalidParameter);
        return nullptr;
    }
    // Anonymous mappings come zeroed and page-aligned, so mlock covers exactly
    // the pages handed out and nothing else shares them.
    void* data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        SetLastError(win32::kNotEnoughMemory);
        return nullptr;
    }
    if (::mlock(data, size) != 0) {
        // Unlocked memory for a secret would be worse than no memory.
        ::munmap(data, size);
        SetLastError(win32::kNotEnoughMemory);
        return nullptr;
    }
    ::madvise(data, size, MADV_DONTDUMP);
    return data;
}

void FreeLocked(void* data, size_t size) {
    if (data == nullptr) {
        return;
    }
    // Wiped before munmap, while the pages are still mapped and locked, so the secret is zeroed
    // before they can leave memory.
    SecureWipe(data, size);
    ::munlock(data, size);
    ::munmap(data, size);
}

LockedBuffer::LockedBuffer(size_t size) {
    // A zero size leaves data_ null and size_ zero, which valid() accepts.
    if (size == 0) {
        return;
    }
    data_ = static_cast<uint8_t*>(AllocLocked(size));
    // size_ is set even if AllocLocked failed, so null data with a nonzero size makes valid()
    // false.
    size_ = size;
}

LockedBuffer::~LockedBuffer() { FreeLocked(data_, size_); }

LockedBuffer::LockedBuffer(LockedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LockedBuffer& LockedBuffer::operator=(LockedBuffer&& other) noexcept {
    if (this != &other) {
        // The old block is freed first; FreeLocked ignores a null one.
        FreeLocked(data_, size_);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

// After a failed allocation data_ is null but size_ is not, so zero is passed.
void LockedBuffer::Wipe() { SecureWipe(data_, data_ != nullptr ? size_ : 0); }

}  // namespace cv::mem

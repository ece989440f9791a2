#include "volume/keys/secure_memory.h"

#include <utility>

#include "platform/memory/locked_memory.h"

namespace cv::volume {

CSecureMemory::CSecureMemory(CSecureMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CSecureMemory& CSecureMemory::operator=(CSecureMemory&& other) noexcept {
    if (this != &other) {
        Free();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void* CSecureMemory::Allocate(uint32_t size) {
    Free();
    // Unlocked memory for a secret would be worse than none: a failed lock
    // fails the allocation.
    data_ = size != 0 ? mem::AllocLocked(size) : nullptr;
    size_ = data_ != nullptr ? size : 0;
    return data_;
}

void CSecureMemory::Free() {
    mem::FreeLocked(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

}  // namespace cv::volume

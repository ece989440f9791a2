#pragma once
// Memory for secrets: page-locked (never swapped), kept out of core dumps,
// and wiped before it is released.
#include <cstddef>
#include <cstdint>

namespace cv::mem {

// Zeroes memory in a way the compiler cannot elide.
void SecureWipe(void* data, size_t size);

// Page-locked, zero-initialised allocation; null when it cannot be had (the
// locked-memory limit is reached). Free with FreeLocked, which wipes it.
void* AllocLocked(size_t size);
void FreeLocked(void* data, size_t size);

// An owned locked buffer of fixed size. Move-only.
class LockedBuffer {
public:
    LockedBuffer() = default;
    explicit LockedBuffer(size_t size);  // check valid() afterwards
    ~LockedBuffer();
    LockedBuffer(LockedBuffer&& other) noexcept;
    LockedBuffer& operator=(LockedBuffer&& other) noexcept;
    LockedBuffer(const LockedBuffer&) = delete;
    LockedBuffer& operator=(const LockedBuffer&) = delete;

    bool valid() const { return data_ != nullptr || size_ == 0; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void Wipe();

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace cv::mem

#pragma once
// CSecureMemory: a page-locked block for key material and passwords. Empty,
// or holding `size` zeroed bytes that are never swapped out, stay out of
// core dumps, and are wiped before they are released.
#include <cstdint>

namespace cv::volume {

class CSecureMemory {
public:
    CSecureMemory() = default;
    explicit CSecureMemory(uint32_t size) { Allocate(size); }
    ~CSecureMemory() { Free(); }
    CSecureMemory(CSecureMemory&& other) noexcept;
    CSecureMemory& operator=(CSecureMemory&& other) noexcept;
    CSecureMemory(const CSecureMemory&) = delete;
    CSecureMemory& operator=(const CSecureMemory&) = delete;

    // Frees any old block, then takes a new zeroed one; null (and size 0)
    // when the memory cannot be had or locked. Callers test for null.
    void* Allocate(uint32_t size);
    // Wipes and releases the block; empty afterwards.
    void Free();

    void* data() const { return data_; }
    uint8_t* bytes() const { return static_cast<uint8_t*>(data_); }
    uint32_t size() const { return size_; }

private:
    void* data_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace cv::volume

#pragma once
// Memory that may hold secrets for a while without being one: receive
// buffers of the driver's protocol, the service's request slots. Kept out of
// core dumps and wiped before it is released, but not page-locked, so any
// size can be had. And the process-wide switch that keeps a daemon's memory
// to itself.
#include <cstddef>
#include <cstdint>

namespace cv::mem {

class UndumpedBuffer {
public:
    UndumpedBuffer() = default;
    // Zero-initialised; throws std::bad_alloc when no memory can be had.
    explicit UndumpedBuffer(size_t size);
    ~UndumpedBuffer();
    UndumpedBuffer(UndumpedBuffer&& other) noexcept;
    UndumpedBuffer& operator=(UndumpedBuffer&& other) noexcept;
    UndumpedBuffer(const UndumpedBuffer&) = delete;
    UndumpedBuffer& operator=(const UndumpedBuffer&) = delete;

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    void Release();

    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// No core dump, and no other user's process (ptrace, /proc/<pid>/mem) reads
// this process's memory: for the root daemons that see key material pass.
// False when the system refused.
bool ForbidCoreDumps();

}  // namespace cv::mem

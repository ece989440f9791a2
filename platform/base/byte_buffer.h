#pragma once
// Bytes whose storage is not zeroed when it grows: for buffers that are
// filled at once after growing (a frame received from a socket), where
// zeroing first costs as much again as the fill. Growing with an explicit
// value (resize(n, 0)) still sets the new bytes.
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace cv {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    using value_type = T;
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    template <class U>
    void construct(U* place) noexcept {
        ::new (static_cast<void*>(place)) U;
    }
    template <class U, class... Args>
    void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
};

using ByteBuffer = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

}  // namespace cv

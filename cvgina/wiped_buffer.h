#pragma once
// A shared block of locked memory for PINs and credentials: zeroed when
// allocated, wiped when the last holder releases it, never swapped.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/memory/locked_memory.h"

class WipedBuffer {
public:
    WipedBuffer() = default;

    // Releases the old block and takes a new zeroed one; false (empty) when
    // no locked memory can be had. 0 bytes give an empty buffer.
    bool Allocate(size_t bytes);
    bool AllocateChars(size_t chars) { return Allocate(2 * chars); }
    // Holds the other buffer's block too.
    void Share(const WipedBuffer& other) { block_ = other.block_; }
    void Release() { block_.reset(); }

    size_t Size() const { return block_ ? block_->size() : 0; }
    size_t Chars() const { return Size() / 2; }
    uint8_t* Data() const { return block_ ? block_->data() : nullptr; }
    char16_t* Text() const { return reinterpret_cast<char16_t*>(Data()); }
    bool Empty() const { return Size() == 0; }
    // The UTF-16 text up to its first NUL (or the whole buffer).
    std::u16string_view TextView() const;

    // Turns the UTF-16 content into NUL-terminated UTF-8 in a new block of
    // kUtf8BytesPerUnit bytes a unit; false, the buffer unchanged, for text
    // that is not UTF-16 or without memory. An empty buffer converts.
    bool ConvertToUtf8();

private:
    std::shared_ptr<cv::mem::LockedBuffer> block_;
};

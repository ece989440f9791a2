/*
 * Provides the WipedBuffer methods. Allocate replaces the shared locked block, TextView reads the
 * block as UTF-16 up to its first NUL, and ConvertToUtf8 writes that text into a new locked block
 * and swaps it in. Other buffers that shared the old block keep it unchanged.
 */
#include "cvgina/wiped_buffer.h"

#include "platform/base/text.h"

bool WipedBuffer::Allocate(size_t bytes) {
    // The old block is dropped first, so a failed allocation leaves the buffer empty.
    block_.reset();
    if (bytes == 0) return true;
    auto block = std::make_shared<cv::mem::LockedBuffer>(bytes);
    if (!block->valid()) return false;
    block_ = std::move(block);
    return true;
}

std::u16string_view WipedBuffer::TextView() const {
    const std::u16string_view all(Text(), Chars());
    // Without a NUL, find gives npos and substr keeps the whole text.
    return all.substr(0, all.find(u'\0'));
}

bool WipedBuffer::ConvertToUtf8() {
    if (Empty()) return true;
    const std::u16string_view text = TextView();
    // The size follows Chars() rather than the text length. For 5 chars this is
    // kUtf8BytesPerUnit*5+1 bytes, and the extra byte, left zero by the allocation, is the
    // terminator.
    auto converted = std::make_shared<cv::mem::LockedBuffer>(cv::kUtf8BytesPerUnit * Chars() + 1);
    size_t bytes = 0;
    if (!converted->valid() ||
        !cv::Utf16ToUtf8Into(text, reinterpret_cast<char*>(converted->data()), converted->size() - 1, bytes)) {
        return false;
    }
    block_ = std::move(converted);
    return true;
}

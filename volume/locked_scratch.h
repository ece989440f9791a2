#pragma once
// Page-locked scratch for key material and decrypted intermediates of the
// header operations; raises 8 when the memory cannot be had.
#include "platform/memory/locked_memory.h"
#include "volume/header_error.h"
#include "volume/image_header.h"

namespace cv::volume {

inline cv::mem::LockedBuffer LockedScratch(size_t size) {
    cv::mem::LockedBuffer buffer(size);
    if (!buffer.valid()) Raise(IMAGE_NO_LOCKED_MEMORY);
    return buffer;
}

}  // namespace cv::volume

/*
 * Writes names one per kCvtNameSize slot into a caller's buffer, keeping the next slot and the
 * bytes left.
 */
#include "tokenplugins/support/name_slots.h"

#include <algorithm>
#include <cstring>

#include "cvfob/cvt_types.h"

namespace cvt {

// A null buffer gets no room, so every Put fails.
NameSlots::NameSlots(void* buffer, int size) : next_(static_cast<char*>(buffer)), room_(buffer ? size : 0) {}

bool NameSlots::Put(std::string_view name) {
    // A tail smaller than a slot is never used: room 40 takes one name.
    if (room_ < kCvtNameSize) return false;
    std::memset(next_, 0, kCvtNameSize);
    std::memcpy(next_, name.data(), std::min<size_t>(name.size(), kCvtNameSize - 1));
    next_ += kCvtNameSize;
    room_ -= kCvtNameSize;
    return true;
}

}  // namespace cvt

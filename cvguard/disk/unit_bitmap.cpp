/*
 * Keeps one bit per unit in a calloc'd array of 64-bit words, read and changed through relaxed
 * atomic_ref operations so that threads may set, take and test bits at once without a lock. Reset
 * must come first. Every other call ignores units at or past the count, and ranges are half-open,
 * [first, last).
 */
#include "cvguard/disk/unit_bitmap.h"

#include <algorithm>
#include <atomic>

namespace {

uint64_t Load(uint64_t* words, uint64_t index) {
    return std::atomic_ref<uint64_t>(words[index]).load(std::memory_order_relaxed);
}

// The bits of word `index` that lie in [first, last).
uint64_t MaskIn(uint64_t index, uint64_t first, uint64_t last) {
    // Example: index 1, first 70, last 100 gives begin 6 and end 36, so bits 6 to 35 of that word.
    const uint64_t begin = std::max(first, index * 64) - index * 64;
    const uint64_t end = std::min(last, index * 64 + 64) - index * 64;
    // A full word is built apart because shifting a 64-bit value by 64 is undefined.
    const uint64_t high = end == 64 ? ~uint64_t{0} : (uint64_t{1} << end) - 1;
    return high & ~((uint64_t{1} << begin) - 1);
}

}  // namespace

bool UnitBitmap::Reset(uint64_t units) {
    // One word more than the bits need, so CopyBytes may read the word at units / 64 even when
    // units is a multiple of 64. On a failed allocation the count becomes 0 and every call sees an
    // empty map.
    words_.reset(static_cast<uint64_t*>(std::calloc((units + 63) / 64 + 1, sizeof(uint64_t))));
    units_ = words_ ? units : 0;
    return words_ != nullptr;
}

bool UnitBitmap::Set(uint64_t unit) {
    if (unit >= units_) return false;
    const uint64_t bit = uint64_t{1} << (unit % 64);
    // True only for the caller whose fetch_or turned the bit from clear to set.
    return (std::atomic_ref<uint64_t>(words_.get()[unit / 64]).fetch_or(bit, std::memory_order_relaxed) & bit) == 0;
}

void UnitBitmap::SetRange(uint64_t first, uint64_t last) {
    last = std::min(last, units_);
    // Walks from first's word to the word holding last - 1; an empty or inverted range does
    // nothing.
    for (uint64_t index = first / 64; first < last && index <= (last - 1) / 64; ++index) {
        std::atomic_ref<uint64_t>(words_.get()[index]).fetch_or(MaskIn(index, first, last), std::memory_order_relaxed);
    }
}

bool UnitBitmap::Test(uint64_t unit) const {
    return unit < units_ && (Load(words_.get(), unit / 64) >> (unit % 64) & 1) != 0;
}

bool UnitBitmap::AnyIn(uint64_t first, uint64_t last) const {
    last = std::min(last, units_);
    for (uint64_t index = first / 64; first < last && index <= (last - 1) / 64; ++index) {
        if ((Load(words_.get(), index) & MaskIn(index, first, last)) != 0) return true;
    }
    return false;
}

bool UnitBitmap::AllIn(uint64_t first, uint64_t last) const {
    // Units past the count are never set, so a range reaching past it is not all set; an empty
    // range is.
    if (last > units_) return false;
    for (uint64_t index = first / 64; first < last && index <= (last - 1) / 64; ++index) {
        const uint64_t mask = MaskIn(index, first, last);
        if ((Load(words_.get(), index) & mask) != mask) return false;
    }
    return true;
}

bool UnitBitmap::Take(uint64_t unit) {
    if (unit >= units_) return false;
    const uint64_t bit = uint64_t{1} << (unit % 64);
    // True only for the caller that cleared a set bit, so each set unit is taken once.
    return (std::atomic_ref<uint64_t>(words_.get()[unit / 64]).fetch_and(~bit, std::memory_order_relaxed) & bit) != 0;
}

void UnitBitmap::ClearRange(uint64_t first, uint64_t last) {
    last = std::min(last, units_);
    for (uint64_t index = first / 64; first < last && index <= (last - 1) / 64; ++index) {
        const uint64_t mask = MaskIn(index, first, last);
        if ((Load(words_.get(), index) & mask) == 0) continue;  // leaves pages never set untouched
        std::atomic_ref<uint64_t>(words_.get()[index]).fetch_and(~mask, std::memory_order_relaxed);
    }
}

void UnitBitmap::CopyBytes(uint64_t first, std::span<uint8_t> out) const {
    for (size_t byte = 0; byte < out.size(); byte += 8) {
        const uint64_t index = first / 64 + byte / 8;
        // Copies whole words, low byte first, starting at the word holding first, without shifting
        // by first's place in that word; words past the allocation read as zero.
        const uint64_t word = index <= units_ / 64 ? Load(words_.get(), index) : 0;
        for (size_t i = 0; i < 8 && byte + i < out.size(); ++i) out[byte + i] = uint8_t(word >> (8 * i));
    }
}

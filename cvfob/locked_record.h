#pragma once
// Records that carry PINs, kept in locked memory: zeroed when made, wiped
// when they go.
#include <cstdint>
#include <span>

#include "cvfob/cvt_types.h"
#include "cvfob/token_logger.h"
#include "platform/memory/locked_memory.h"

namespace cvfob {

template <typename Record>
class LockedRecord {
public:
    LockedRecord() : memory_(sizeof(Record)) {
        if (!memory_.valid()) {
            CVFOB_LOG("Memory lock failed\n");
        }
    }
    // False when locked memory could not be had (the caller answers 3).
    bool valid() const { return memory_.valid(); }
    Record& get() { return *reinterpret_cast<Record*>(memory_.data()); }
    std::span<const uint8_t> bytes() const { return {memory_.data(), memory_.size()}; }

private:
    cv::mem::LockedBuffer memory_;
};

// A PIN on its own, NUL-terminated.
struct PinText {
    char text[kCvtPinSize];
};

}  // namespace cvfob

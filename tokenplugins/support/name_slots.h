#pragma once
// The caller's buffer of 32-byte name slots that a token or object listing
// fills: each name goes into the next slot, zeroed first and cut to 31
// bytes, while a whole slot remains.
#include <string_view>

namespace cvt {

class NameSlots {
public:
    NameSlots(void* buffer, int size);
    // Whether the name found a slot.
    bool Put(std::string_view name);

private:
    char* next_;
    int room_;
};

}  // namespace cvt

#pragma once
// What the request module keeps between calls: its gateway and its pool of
// request buffers (page-locked, since mount requests carry key material).
#include <cstring>
#include <memory>
#include <string_view>

#include "cvdrv/icg/inverted_call.h"
#include "platform/kernel/lookaside_list.h"

namespace cvdrv {

struct KDiskState {
    IcgGateway* gateway = nullptr;
    std::unique_ptr<cv::kernel::LookasideList> buffers;
};

KDiskState& KDiskGlobals();

// Copies a wide name and its terminator into a record field (little-endian,
// as char16_t is here); the caller has checked that it fits.
inline void CopyWideName(void* field, std::u16string_view name) {
    std::memcpy(field, name.data(), name.size() * sizeof(char16_t));
    std::memset(static_cast<char*>(field) + name.size() * sizeof(char16_t), 0, sizeof(char16_t));
}

}  // namespace cvdrv

#pragma once
// What the request module keeps between calls: its gateway and its pool of
// request buffers (page-locked, since mount requests carry key material).
#include <cstring>
#include <memory>
#include <string_view>

#include "cvdrv/icg/inverted_call.h"
#include "cvdrv/kdisk/kdisk_records.h"
#include "cvdrv/log/driver_log.h"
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

// Sends the request that `fill` builds in a pool buffer as an asynchronous
// call; the service's answer goes to `complete` with `context`. With
// `onBehalfOf` the service hears whom the request is for.
template <class Fill>
KDISK_STATUS AsyncCall(uint32_t requestLength, Fill fill, IcgCompletionRoutine complete, void* context,
                       const cv::kernel::Requester* onBehalfOf = nullptr) {
    KDiskState& state = KDiskGlobals();
    if (state.gateway == nullptr || !state.buffers) {
        return KDISK_CALL_FAILED;
    }
    cv::kernel::LookasideBlock buffer(*state.buffers);
    if (!buffer.valid()) {
        return KDISK_NO_MEMORY;
    }
    fill(buffer.data());
    const cv::kernel::NTSTATUS status =
        IcgCallAsync(*state.gateway, nullptr, buffer.data(), requestLength, complete, context, nullptr, onBehalfOf);
    if (!cv::kernel::NT_SUCCESS(status)) {
        CVDRV_LOG("IcgCallAsync failed, 0x%X\n", status);
        return status == cv::kernel::STATUS_INSUFFICIENT_RESOURCES ? KDISK_NO_SERVICE_REQUEST : KDISK_CALL_FAILED;
    }
    return KDISK_SUCCESS;
}

}  // namespace cvdrv

/*
 * Keeps a handle's PIN in a locked buffer that is made on the first store, and copies text into
 * fixed fields cut short to leave a terminating zero.
 */
#include "cvfob/pin_cache.h"

#include <cstring>

#include "cvfob/token_logger.h"

namespace cvfob {

void CopyCut(std::span<char> field, const char* text) {
    std::memset(field.data(), 0, field.size());
    if (text != nullptr && !field.empty()) {
        // E.g. a 64-byte field takes at most 63 bytes; the memset above supplies the terminator.
        std::memcpy(field.data(), text, strnlen(text, field.size() - 1));
    }
}

CvtStatus StorePin(CvfobHandleData& handle, const char* pin) {
    if (handle.pinCache.data() == nullptr) {
        handle.pinCache = cv::mem::LockedBuffer(kCvtPinSize);
        if (handle.pinCache.data() == nullptr) {
            CVFOB_LOG("Memory lock failed\n");
            return CVT_NO_MEMORY;
        }
    }
    CopyCut({reinterpret_cast<char*>(handle.pinCache.data()), kCvtPinSize}, pin);
    return CVT_OK;
}

void ForgetPin(CvfobHandleData& handle) { handle.pinCache.Wipe(); }

bool PinEntered(const CvfobHandleData& handle) {
    // An empty stored PIN reads as none, since its first byte is zero, as does a cache never made.
    return handle.pinCache.data() != nullptr && handle.pinCache.data()[0] != 0;
}

void CopyCachedPin(const CvfobHandleData& handle, std::span<char> field) {
    CopyCut(field, PinEntered(handle) ? reinterpret_cast<const char*>(handle.pinCache.data()) : nullptr);
}

}  // namespace cvfob

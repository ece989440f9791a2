#pragma once
// What the entry points of the token plug-ins share: the checks of the
// layer's arguments, the frame that keeps exceptions inside the plug-in, and
// the device record of CVT_GetInfo.
#include <cstring>
#include <new>

#include "cvfob/cvt_types.h"
#include "rtlib/logger.h"

namespace cvt {

// A name of at most 31 bytes, as the layer sends it.
inline bool ValidName(const char* name) { return name != nullptr && ::strnlen(name, kCvtNameSize) < kCvtNameSize; }

inline bool ValidList(const void* buffer, int size, const int* count, const int* total) {
    return (buffer != nullptr || size <= 0) && count != nullptr && total != nullptr;
}

inline bool ValidObjectCall(const char* token, const char* object, const char* pin, int usePin) {
    return ValidName(token) && ValidName(object) && (pin != nullptr || usePin == 0);
}

// Runs a call with every exception caught: a lack of memory gives 3,
// anything else 15.
template <typename Call>
CvtStatus Guarded(CLogger& log, const char* entry, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        CV_LOG(log, "%s: out of memory\n", entry);
        return CVT_NO_MEMORY;
    } catch (...) {
        CV_LOG(log, "%s: unexpected exception\n", entry);
        return CVT_LIBRARY_EXCEPTION;
    }
}

// Fills the plug-in's part of its device record: the translated display
// name (2 when the layer is not there to translate it) and the capability word.
CvtStatus FillDeviceInfo(CvtDeviceInfo* info, const char* displayNameKey, uint32_t capabilities);

}  // namespace cvt

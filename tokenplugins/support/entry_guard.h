#pragma once
// What every plug-in's entry points share: the checks of the arguments the
// layer passes, and the call run with every exception caught.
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

inline bool ValidWriteCall(const char* token, const char* object, const char* pin, int usePin, const void* data,
                           int size) {
    return ValidObjectCall(token, object, pin, usePin) && size >= 0 && (data != nullptr || size == 0);
}

inline bool ValidReadCall(const char* token, const char* object, const char* pin, int usePin, const void* buffer,
                          int bufferSize, const int* size) {
    return ValidObjectCall(token, object, pin, usePin) && bufferSize >= 0 && (buffer != nullptr || bufferSize == 0) &&
           size != nullptr;
}

// Runs an entry point's work: a lack of memory gives 3; any other exception
// gives `otherwise`, logged with its text.
template <typename Call>
CvtStatus GuardedEntry(CLogger& log, const char* entry, CvtStatus otherwise, const char* otherwiseText, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        CV_LOG(log, "%s: out of memory\n", entry);
        return CVT_NO_MEMORY;
    } catch (...) {
        CV_LOG(log, "%s: %s\n", entry, otherwiseText);
        return otherwise;
    }
}

}  // namespace cvt

// Token and object operations that the layer does not offer yet: each takes
// the mutex and checks its handle like every export, then answers 2.
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"

using namespace cvfob;

namespace {

// The exports below share this body. RunOnHandle supplies the handle check and mutex; a handle
// that passes only logs the export's name and gets CVT_ERROR.
CvtStatus NotAvailable(const char* exportName, CvfobHandle handle) {
    return RunOnHandle(exportName, handle, [&](CvfobHandleData&) {
        CVFOB_LOG("%s: not available\n", exportName);
        return CVT_ERROR;
    });
}

}  // namespace

// The info pointer and other arguments are unnamed, so they are never read or written and the
// caller's outputs keep their old values.
CVFOB_API CvtStatus CvfobGetTokenInfo(CvfobHandle handle, CvtTokenInfo*, void*, uint32_t) {
    return NotAvailable("CvfobGetTokenInfo", handle);
}

CVFOB_API CvtStatus CvfobInitToken(CvfobHandle handle, void*, uint32_t) {
    return NotAvailable("CvfobInitToken", handle);
}

// The buffer, size and both counters are left untouched, so a caller must look at the status, not
// the counts.
CVFOB_API CvtStatus CvfobGetObjects(CvfobHandle handle, void*, void*, int, int*, int*, uint32_t) {
    return NotAvailable("CvfobGetObjects", handle);
}

CVFOB_API CvtStatus CvfobGetObjectFlags(CvfobHandle handle, void*, const char*, uint32_t*, uint32_t) {
    return NotAvailable("CvfobGetObjectFlags", handle);
}

CVFOB_API CvtStatus CvfobSetObjectFlags(CvfobHandle handle, void*, const char*, uint32_t, uint32_t) {
    return NotAvailable("CvfobSetObjectFlags", handle);
}

// The read's buffer, size and flags outputs stay as the caller set them.
CVFOB_API CvtStatus CvfobReadObject(CvfobHandle handle, void*, const char*, void*, int, int*, uint32_t*, uint32_t) {
    return NotAvailable("CvfobReadObject", handle);
}

CVFOB_API CvtStatus CvfobWriteObject(CvfobHandle handle, void*, const char*, const void*, int, uint32_t, uint32_t) {
    return NotAvailable("CvfobWriteObject", handle);
}

CVFOB_API CvtStatus CvfobDeleteObject(CvfobHandle handle, void*, const char*, uint32_t) {
    return NotAvailable("CvfobDeleteObject", handle);
}

// The PIN text is never read, and no PIN cache is touched.
CVFOB_API CvtStatus CvfobChangePIN(CvfobHandle handle, void*, const char*, uint32_t) {
    return NotAvailable("CvfobChangePIN", handle);
}

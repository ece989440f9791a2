// The PIN cache of a handle.
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/pin_cache.h"

using namespace cvfob;

// A null or empty pin leaves a zeroed cache, so CvfobIsPINEntered then reports 0. A failed
// allocation returns StorePin's status.
CVFOB_API CvtStatus CvfobEnterPIN(CvfobHandle handle, const char* pin) {
    return RunOnHandle("CvfobEnterPIN", handle, [&](CvfobHandleData& device) { return StorePin(device, pin); });
}

CVFOB_API CvtStatus CvfobForgetPIN(CvfobHandle handle) {
    return RunOnHandle("CvfobForgetPIN", handle, [&](CvfobHandleData& device) {
        ForgetPin(device);
        return CVT_OK;
    });
}

// A null entered is accepted: the call still succeeds but reports nothing.
CVFOB_API CvtStatus CvfobIsPINEntered(CvfobHandle handle, int* entered) {
    return RunOnHandle("CvfobIsPINEntered", handle, [&](CvfobHandleData& device) {
        if (entered != nullptr) {
            *entered = PinEntered(device) ? 1 : 0;
        }
        return CVT_OK;
    });
}

// The entry points of the USB token plug-in. Each checks its arguments and
// runs its call with every exception caught. The plug-in has no settings:
// opening and closing do nothing.
#include "cvfob/cvt_plugin.h"
#include "tokenplugins/cvrusk/rusk_logger.h"
#include "tokenplugins/cvrusk/token_calls.h"
#include "tokenplugins/support/entry_checks.h"

using namespace cvt::rusk;
using cvt::Guarded;
using cvt::ValidList;
using cvt::ValidName;
using cvt::ValidObjectCall;

namespace {

constexpr const char* kDisplayName = "ruToken USB";
constexpr uint32_t kCapabilities = 0x36;

}  // namespace

// Reports the display name and the capability bits through the shared filler.
CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info) { return cvt::FillDeviceInfo(info, kDisplayName, kCapabilities); }

// Both arguments are ignored and the call always succeeds.
CVT_ENTRY CvtStatus CVT_Open(const void*, int) { return CVT_OK; }

// Closing has nothing to release.
CVT_ENTRY CvtStatus CVT_Close(void) { return CVT_OK; }

CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total) {
    // Arguments are checked before any token work, and a refused call never reaches the guarded
    // body.
    if (!ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_GetTokens", [&] { return GetTokens(buffer, size, count, total); });
}

// Only the token name is checked here; the PINs and the two flags are passed on unchanged.
CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin,
                                  int soPinGiven) {
    if (!ValidName(token)) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_InitToken",
                   [&] { return InitToken(token, userPin, soPin, setUserPin, soPinGiven); });
}

// The old and new PINs are passed on unchecked.
CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin) {
    if (!ValidName(token)) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_ChangePin", [&] { return ChangePin(token, oldPin, newPin); });
}

CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    if (!ValidName(token) || !ValidName(object) || flags == nullptr) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_GetObjectFlags", [&] { return GetObjectFlags(token, object, flags); });
}

// The token name and the list arguments are both checked, as in CVT_GetTokens.
CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    if (!ValidName(token) || !ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_GetObjects", [&] { return GetObjects(token, buffer, size, count, total); });
}

CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    if (!ValidObjectCall(token, object, pin, usePin)) return CVT_BAD_PARAMETER;
    return Guarded(RuskLogger(), "CVT_DeleteObject", [&] { return DeleteObject(token, object, pin, usePin); });
}

CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin,
                                    uint32_t flags, const void* data, int size) {
    // A negative size is refused, and a null data pointer is accepted only with size 0, an empty
    // object.
    if (!ValidObjectCall(token, object, pin, usePin) || size < 0 || (data == nullptr && size > 0)) {
        return CVT_BAD_PARAMETER;
    }
    return Guarded(RuskLogger(), "CVT_WriteObject",
                   [&] { return WriteObject(token, object, pin, usePin, flags, data, size); });
}

CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin,
                                   void* buffer, int bufferSize, int* size) {
    // A null buffer is accepted only with bufferSize 0, and size must not be null.
    if (!ValidObjectCall(token, object, pin, usePin) || bufferSize < 0 || (buffer == nullptr && bufferSize > 0) ||
        size == nullptr) {
        return CVT_BAD_PARAMETER;
    }
    // The read runs only inside Guarded, after every check above has passed.
    return Guarded(RuskLogger(), "CVT_ReadObject",
                   [&] { return ReadObject(token, object, pin, usePin, buffer, bufferSize, size); });
}

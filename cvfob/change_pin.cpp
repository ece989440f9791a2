// CvfobChangePIN: the old PIN from the cache, the new one from the caller,
// or both from the user; the request in locked memory.
#include <cstring>

#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/init_token.h"
#include "cvfob/locked_record.h"
#include "cvfob/pin_cache.h"
#include "cvfob/user_questions.h"
#include "cvfob/worker_pattern.h"

using namespace cvfob;

namespace {

// One change request with the cached PIN as the old one.
CvtStatus SendChange(CvfobHandleData& device, void* parent, uint32_t flags, const char* newPin) {
    LockedRecord<ChangePinRequest> request;
    if (!request.valid()) {
        return CVT_NO_MEMORY;
    }
    request.get().command = CVT_CMD_CHANGEPIN;
    CopyCut(request.get().token, device.currentToken);
    CopyCachedPin(device, request.get().oldPin);
    CopyCut(request.get().newPin, newPin);
    return RunWorkerPattern(device, parent, flags, request.bytes(), FixedReplyParser<StatusReply>());
}

}  // namespace

CVFOB_API CvtStatus CvfobChangePIN(CvfobHandle handle, void* parent, const char* newPin, uint32_t flags) {
    const CvtStatus status = RunOnHandle("CvfobChangePIN", handle, [&](CvfobHandleData& device) {
        if (newPin != nullptr && strnlen(newPin, kCvtPinSize) >= kCvtPinSize) {
            return CVT_BAD_PARAMETER;
        }
        const uint32_t bodyFlags = flags & ~CVFOB_OP_SHOW_ERROR;
        LockedRecord<PinText> given;
        if (!given.valid()) {
            return CVT_NO_MEMORY;
        }
        const std::span<char> typedNew = given.get().text;
        CopyCut(typedNew, newPin);
        // An empty new PIN counts as none given.
        bool askUser = typedNew[0] == '\0' || !PinEntered(device);
        CvtStatus result = CVT_OK;
        for (;;) {
            if (askUser) {
                if ((bodyFlags & CVFOB_OP_ASK_USER) == 0) {
                    return CVT_PIN_REQUIRED;
                }
                if ((result = AskChangePins(device, parent, typedNew)) != CVT_OK) {
                    break;
                }
            }
            result = SendChange(device, parent, bodyFlags, typedNew.data());
            if (result == CVT_NOT_INITIALIZED) {
                if ((result = InitializeOnDemand(handle, parent, bodyFlags)) == CVT_OK) {
                    continue;
                }
                break;
            }
            if ((result == CVT_PIN_REQUIRED || result == CVT_WRONG_PIN) && (bodyFlags & CVFOB_OP_ASK_USER) != 0) {
                ForgetPin(device);
                askUser = true;
                continue;
            }
            break;
        }
        // Changed or not, the cached PIN is no longer known to be right.
        ForgetPin(device);
        return result;
    });
    ReportStatus(parent, status, flags, "CvfobChangePIN");
    return status;
}

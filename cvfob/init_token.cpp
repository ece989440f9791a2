// CvfobInitToken: the PINs the plug-in's capabilities ask for, collected
// from the cache or the user straight into a locked request, then one
// server call.
#include "cvfob/init_token.h"

#include "cvfob/export_frame.h"
#include "cvfob/layer_messages.h"
#include "cvfob/locked_record.h"
#include "cvfob/pin_cache.h"
#include "cvfob/user_questions.h"
#include "cvfob/worker_pattern.h"

namespace cvfob {

namespace {

// Gives AskInitPins a span over all kCvtPinSize bytes of a PIN field.
std::span<char> Field(char (&field)[kCvtPinSize]) { return field; }

// Fills the PINs of the request (zeroed first) as the capabilities ask.
CvtStatus CollectInitPins(InitTokenRequest& request, CvfobHandleData& handle, void* parent, uint32_t flags) {
    // All PIN fields and flags are cleared on every pass, because the retry loop calls this again
    // after a wrong PIN.
    CopyCut(request.userPin, nullptr);
    CopyCut(request.soPin, nullptr);
    request.setUserPin = 0;
    request.soPinGiven = 0;
    const bool mayAsk = (flags & CVFOB_OP_ASK_USER) != 0;
    // A single-PIN plug-in reuses the cached PIN and asks the user only when the cache is empty.
    if ((handle.capabilities & CVT_CAP_SINGLE_PIN) != 0) {
        if (!PinEntered(handle)) {
            if (!mayAsk) {
                return CVT_PIN_REQUIRED;
            }
            if (const CvtStatus asked = AskPin(handle, parent); asked != CVT_OK) {
                return asked;
            }
        }
        CopyCachedPin(handle, request.userPin);
        request.setUserPin = 1;
        return CVT_OK;
    }
    const bool soPin = (handle.capabilities & CVT_CAP_SO_PIN) != 0;
    const bool userPin = (handle.capabilities & CVT_CAP_USER_PIN) != 0;
    if (!soPin && !userPin) {
        return CVT_OK;  // the plug-in initialises without a PIN
    }
    if (!mayAsk) {
        return CVT_PIN_REQUIRED;
    }
    // An empty span is passed for a PIN that the capabilities do not include.
    const CvtStatus asked = AskInitPins(parent, userPin ? Field(request.userPin) : std::span<char>(),
                                        soPin ? Field(request.soPin) : std::span<char>());
    if (asked != CVT_OK) {
        return asked;
    }
    request.soPinGiven = soPin ? 1 : 0;
    request.setUserPin = userPin ? 1 : 0;
    return CVT_OK;
}

}  // namespace

CvtStatus InitializeOnDemand(CvfobHandle handle, void* parent, uint32_t flags) {
    if ((flags & CVFOB_OP_ASK_USER) == 0) {
        return CVT_NOT_INITIALIZED;
    }
    if (const CvtStatus answer = AskConfirmation(parent, kEraseQuestion); answer != CVT_OK) {
        CVFOB_LOG("User declined to initialize the token\n");
        return answer;
    }
    // The nested call neither waits for insertion nor shows its own error, leaving that to the
    // outer export.
    return CvfobInitToken(handle, parent, flags & ~(CVFOB_OP_WAIT_TOKEN | CVFOB_OP_SHOW_ERROR));
}

}  // namespace cvfob

using namespace cvfob;

CVFOB_API CvtStatus CvfobInitToken(CvfobHandle handle, void* parent, uint32_t flags) {
    const CvtStatus status = RunOnHandle("CvfobInitToken", handle, [&](CvfobHandleData& device) {
        // CVFOB_OP_SHOW_ERROR is removed for the work because ReportStatus shows the status after
        // the mutex is released.
        uint32_t bodyFlags = flags & ~CVFOB_OP_SHOW_ERROR;
        // The request lives in locked memory, so the PINs are written straight into it and never
        // into an ordinary buffer.
        LockedRecord<InitTokenRequest> locked;
        if (!locked.valid()) {
            return CVT_NO_MEMORY;
        }
        InitTokenRequest& request = locked.get();
        request.command = CVT_CMD_INITTOKEN;
        CopyCut(request.token, device.currentToken);
        for (;;) {
            if (const CvtStatus collected = CollectInitPins(request, device, parent, bodyFlags); collected != CVT_OK) {
                return collected;
            }
            const CvtStatus result =
                RunWorkerPattern(device, parent, bodyFlags, locked.bytes(), FixedReplyParser<StatusReply>());
            // Only a wrong PIN with CVFOB_OP_ASK_USER loops. The cached PIN is forgotten so the
            // next pass asks again, and later passes no longer wait for insertion.
            if (result != CVT_WRONG_PIN || (bodyFlags & CVFOB_OP_ASK_USER) == 0) {
                return result;
            }
            ForgetPin(device);
            bodyFlags &= ~CVFOB_OP_WAIT_TOKEN;
        }
    });
    ReportStatus(parent, status, flags, "CvfobInitToken");
    return status;
}

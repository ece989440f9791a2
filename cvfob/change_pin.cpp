// CvfobChangePIN: the old PIN from the cache, the new one from the caller,
// or both from the user; the request in locked memory.
#include <cstring>

#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/init_token.h"
#include "cvfob/pin_cache.h"
#include "cvfob/user_questions.h"
#include "cvfob/worker_pattern.h"

using namespace cvfob;

namespace {

// One change request with the cached PIN as the old one.
CvtStatus SendChange(CvfobHandleData& device, void* parent, uint32_t flags, std::span<const char> newPin) {
    cv::mem::LockedBuffer memory(sizeof(ChangePinRequest));
    if (!memory.valid()) {
        CVFOB_LOG("Memory lock failed\n");
        return CVT_NO_MEMORY;
    }
    auto& request = *reinterpret_cast<ChangePinRequest*>(memory.data());
    request.command = CVT_CMD_CHANGEPIN;
    CopyCut(request.token, device.currentToken);
    CopyCachedPin(device, request.oldPin);
    CopyCut(request.newPin, newPin.data());
    return RunWorkerPattern(device, parent, flags, {memory.data(), memory.size()}, FixedReplyParser<StatusReply>());
}

}  // namespace

CVFOB_API CvtStatus CvfobChangePIN(CvfobHandle handle, void* parent, const char* newPin, uint32_t flags) {
    const CvtStatus status = RunOnHandle("CvfobChangePIN", handle, [&](CvfobHandleData& device) {
        if (newPin != nullptr && strnlen(newPin, kCvtPinSize) >= kCvtPinSize) {
            return CVT_BAD_PARAMETER;
        }
        const uint32_t bodyFlags = flags & ~CVFOB_OP_SHOW_ERROR;
        cv::mem::LockedBuffer memory(kCvtPinSize);
        if (!memory.valid()) {
            CVFOB_LOG("Memory lock failed\n");
            return CVT_NO_MEMORY;
        }
        const std::span<char> typedNew(reinterpret_cast<char*>(memory.data()), memory.size());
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
            result = SendChange(device, parent, bodyFlags, typedNew);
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

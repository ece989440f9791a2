/*
 * Turns the settings and a token attempt's outcome into the module's gate and its PAM code.
 */
#include "cvgina/logon_decision.h"

#include <security/pam_modules.h>

namespace cv::logon {

Gate CheckGate(const LogonSettings& settings, bool ownGinaRegistered) {
    if (settings.Enabled == 0) return Gate::Disabled;
    return ownGinaRegistered ? Gate::Act : Gate::ForeignGina;
}

int PamResultFor(LogonRequest request, const LogonSettings& settings, KeyResult result) {
    switch (result) {
        case KeyResult::Success: return PAM_SUCCESS;
        // A locker never lets another user end the session it guards.
        case KeyResult::OtherUser: return PAM_AUTH_ERR;
        case KeyResult::Failed: break;
    }
    // Example: a failed unlock with RequireKeyUnlock 0 gives PAM_IGNORE, so the password prompt
    // follows; nonzero gives PAM_AUTH_ERR.
    const uint32_t required = request == LogonRequest::Logon ? settings.RequireKeyLogon : settings.RequireKeyUnlock;
    return required != 0 ? PAM_AUTH_ERR : PAM_IGNORE;
}

}  // namespace cv::logon

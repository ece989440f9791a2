#pragma once
// What the logon module answers PAM: whether it acts at all, and the result
// of a token attempt under the administrator's "RequireKey*" options.
#include "cvgina/logon_settings.h"

namespace cv::logon {

enum class LogonRequest { Logon, Unlock };

// Why the module steps aside, or that it acts.
enum class Gate { Act, Disabled, ForeignGina };
Gate CheckGate(const LogonSettings& settings, bool ownGinaRegistered);

enum class KeyResult {
    Success,    // the token's record verified and names the PAM user
    Failed,     // no token, no record, a refused PIN, a record the system rejects ...
    OtherUser,  // unlock: a valid record of someone who did not lock the session
};

// PAM_SUCCESS, PAM_AUTH_ERR or PAM_IGNORE (the password prompt follows).
int PamResultFor(LogonRequest request, const LogonSettings& settings, KeyResult result);

}  // namespace cv::logon

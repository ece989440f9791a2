#pragma once
// A session on the token of a given name, for one plug-in call.
#include <optional>

#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/module.h"
#include "tokenplugins/pkcs11/session.h"

namespace cvt::pkcs11 {

// How a session refused with CKR_TOKEN_NOT_RECOGNIZED is reported.
enum class Unrecognised {
    kError,          // 2
    kAskTokenState,  // 8 or 2, as UnrecognisedTokenStatus decides
};

// Finds the token's slot and opens a session on it: 0; 7 when the token is
// not present; 2 (or as `unrecognised` says) when the session is refused.
// The session is left in `session` either way, so the caller can see why.
CvtStatus OpenTokenSession(Module& module, const char* token, SessionKind kind, Unrecognised unrecognised,
                           std::optional<Session>& session);

}  // namespace cvt::pkcs11

/*
 * Finds a named token's slot and opens a session on it. A refusal for an unrecognised token is
 * turned into the token's state only when the caller asks for that.
 */
#include "tokenplugins/pkcs11/token_session.h"

#include "tokenplugins/pkcs11/slot_lookup.h"

namespace cvt::pkcs11 {

CvtStatus OpenTokenSession(Module& module, const char* token, SessionKind kind, Unrecognised unrecognised,
                           std::optional<Session>& session) {
    CK_SLOT_ID slot = 0;
    if (const CvtStatus status = FindTokenSlot(module, token, slot); status != CVT_OK) return status;
    session.emplace(module.functions(), slot, kind);
    if (session->open()) return CVT_OK;
    // Only this one refusal code looks up the token's state; every other refusal is a plain error.
    if (session->result() == CKR_TOKEN_NOT_RECOGNIZED && unrecognised == Unrecognised::kAskTokenState) {
        return UnrecognisedTokenStatus(module.functions(), slot);
    }
    return CVT_ERROR;
}

}  // namespace cvt::pkcs11

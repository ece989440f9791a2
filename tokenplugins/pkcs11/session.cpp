/*
 * A Session opens in its constructor, keeps the result of C_OpenSession, and closes in its
 * destructor only if it opened. A CPKCSLogin keeps only a reference to its session, so it must end
 * first. It logs out only when C_Login succeeded or the user was already logged in.
 */
#include "tokenplugins/pkcs11/session.h"

#include <cstring>

#include "tokenplugins/pkcs11/plugin_logger.h"

namespace cvt::pkcs11 {

Session::Session(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot, SessionKind kind) : p11_(p11) {
    // CKF_SERIAL_SESSION is set for every session; read-write only when asked for.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (kind == SessionKind::kReadWrite ? CKF_RW_SESSION : 0);
    // A failure is kept in result_ and not thrown; callers check open() or result().
    result_ = p11_.C_OpenSession(slot, flags, nullptr, nullptr, &handle_);
    if (result_ != CKR_OK) PKCS_LOG("C_OpenSession failed with PKCS status %#08X\n", static_cast<unsigned>(result_));
}

Session::~Session() {
    if (!open()) return;
    // A module that throws here must not end the process from a destructor.
    try {
        p11_.C_CloseSession(handle_);
    } catch (...) {
        PKCS_LOG("C_CloseSession raised an exception\n");
    }
}

CPKCSLogin::CPKCSLogin(const Session& session, CK_USER_TYPE user, const char* pin) : session_(session) {
    // The PIN must be a non-null, NUL-terminated string, since its length comes from strlen.
    const CK_RV result = session_.p11().C_Login(session_.handle(), user, PinBytes(pin), std::strlen(pin));
    switch (result) {
        case CKR_OK:
        // Already logged in also sets loggedIn_, so this object's end logs out even a log-in it
        // did not make.
        case CKR_USER_ALREADY_LOGGED_IN:
            status_ = CVT_OK;
            loggedIn_ = true;
            break;
        // Counts as done but leaves loggedIn_ false, so nothing is logged out at the end.
        case CKR_USER_PIN_NOT_INITIALIZED:
            PKCS_LOG("Driver failure? Let user input pin into driver's window\n");
            status_ = CVT_OK;
            break;
        case CKR_PIN_INCORRECT:
            PKCS_LOG("Invalid PIN\n");
            status_ = CVT_WRONG_PIN;
            break;
        default:
            PKCS_LOG("Login to token failed with PKCS status %d\n", static_cast<int>(result));
            status_ = CVT_ERROR;
            break;
    }
}

CPKCSLogin::~CPKCSLogin() {
    if (!loggedIn_) return;
    PKCS_LOG("Destructing CPKCSLogin... Logging out\n");
    try {
        session_.p11().C_Logout(session_.handle());
    } catch (...) {
        PKCS_LOG("C_Logout raised an exception\n");
    }
}

}  // namespace cvt::pkcs11

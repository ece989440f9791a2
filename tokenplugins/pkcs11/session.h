#pragma once
// A session on a slot for the length of one plug-in call, and a log-in held
// for as long as it is needed. Both end in their destructors.
#include "cvfob/cvt_types.h"
#include "tokenplugins/pkcs11/pkcs11_api.h"

namespace cvt::pkcs11 {

enum class SessionKind { kReadOnly, kReadWrite };

// A PIN as the module's calls take it.
inline CK_UTF8CHAR* PinBytes(const char* pin) { return reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin)); }

class Session {
public:
    Session(CK_FUNCTION_LIST& p11, CK_SLOT_ID slot, SessionKind kind);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    CK_RV result() const { return result_; }
    bool open() const { return result_ == CKR_OK; }
    CK_SESSION_HANDLE handle() const { return handle_; }
    CK_FUNCTION_LIST& p11() const { return p11_; }

private:
    CK_FUNCTION_LIST& p11_;
    CK_SESSION_HANDLE handle_ = CK_INVALID_HANDLE;
    CK_RV result_;
};

// A log-in of the session's application, logged out again at its end.
// CKR_PIN_INCORRECT gives 10; a log-in already in place counts as done;
// CKR_USER_PIN_NOT_INITIALIZED counts as done with nothing to log out of (the
// module asks for the PIN itself); any other refusal gives 2.
class CPKCSLogin {
public:
    CPKCSLogin(const Session& session, CK_USER_TYPE user, const char* pin);
    ~CPKCSLogin();
    CPKCSLogin(const CPKCSLogin&) = delete;
    CPKCSLogin& operator=(const CPKCSLogin&) = delete;

    CvtStatus status() const { return status_; }

private:
    const Session& session_;
    CvtStatus status_ = CVT_ERROR;
    bool loggedIn_ = false;
};

}  // namespace cvt::pkcs11

#pragma once
// The token access layer for the logon: libcvfob.so from the program's own
// folder, bound at run time (CCvfobDLL, ginahelper's), and the configured
// device with its single token (CTokenHandle). The helper opens it with no
// parent window and operation flags 0, so no call shows a dialog; the
// enrolment tool, linked with the layer, with its dialog and all flags.
#include <string>

#include "cvfob/cvfob_api.h"

class CNonCryptedLogger;

// The eight entry points the logon needs.
struct CvfobEntryPoints {
    decltype(&CvfobOpenDevice) OpenDevice = nullptr;
    decltype(&CvfobCloseDevice) CloseDevice = nullptr;
    decltype(&CvfobEnterPIN) EnterPIN = nullptr;
    decltype(&CvfobGetObjects) GetObjects = nullptr;
    decltype(&CvfobGetObjectFlags) GetObjectFlags = nullptr;
    decltype(&CvfobReadObject) ReadObject = nullptr;
    decltype(&CvfobGetTokens) GetTokens = nullptr;
    decltype(&CvfobSelectToken) SelectToken = nullptr;
};

class CCvfobDLL {
public:
    // Loads and binds; IsLoaded() tells whether it worked (the reason is logged).
    explicit CCvfobDLL(CNonCryptedLogger& log);
    ~CCvfobDLL();
    CCvfobDLL(const CCvfobDLL&) = delete;
    CCvfobDLL& operator=(const CCvfobDLL&) = delete;

    bool IsLoaded() const { return module_ != nullptr; }
    const CvfobEntryPoints& Calls() const { return calls_; }

private:
    void* module_ = nullptr;
    CvfobEntryPoints calls_;
};

class CTokenHandle {
public:
    // Who opens the device: the logon's helper, as root, loads a PKCS #11
    // module only after checking its file (token_module_check.h); the
    // enrolment tool, as its user, opens it as every other program does.
    enum class Opener { kLogonHelper, kEnrolment };

    // Opens the configured device and selects its one token; Get() is null
    // when there is no device, no token or more than one.
    CTokenHandle(const CvfobEntryPoints& calls, CNonCryptedLogger& log, Opener opener, void* parent = nullptr,
                 uint32_t flags = 0);
    ~CTokenHandle() { Close(); }
    CTokenHandle(const CTokenHandle&) = delete;
    CTokenHandle& operator=(const CTokenHandle&) = delete;

    CvfobHandle Get() const { return handle_; }
    void Close();

private:
    const CvfobEntryPoints& calls_;
    CvfobHandle handle_ = nullptr;
};

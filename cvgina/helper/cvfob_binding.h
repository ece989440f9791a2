#pragma once
// The token access layer as ginahelper uses it: libcvfob.so from the
// helper's own folder, bound at run time (CCvfobDLL), and the configured
// device with its single token (CTokenHandle). No call shows a dialog:
// every one passes no parent window and operation flags 0.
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
    // Opens the configured device and selects its one token; Get() is null
    // when there is no device, no token or more than one.
    CTokenHandle(const CCvfobDLL& cvfob, CNonCryptedLogger& log);
    ~CTokenHandle() { Close(); }
    CTokenHandle(const CTokenHandle&) = delete;
    CTokenHandle& operator=(const CTokenHandle&) = delete;

    CvfobHandle Get() const { return handle_; }
    void Close();

private:
    const CCvfobDLL& cvfob_;
    CvfobHandle handle_ = nullptr;
};

#pragma once
// The vendor module a plug-in instance works with: chosen by the settings
// (an absolute path) or the build's default, loaded at run time, its
// function list taken and C_Initialize called. Only the serving thread of the
// token access layer uses it, one call at a time.
#include <string>

#include "cvfob/cvt_types.h"
#include "platform/library/shared_library.h"
#include "tokenplugins/pkcs11/build_profile.h"
#include "tokenplugins/pkcs11/pkcs11_api.h"

namespace cvt::pkcs11 {

class Module {
public:
    explicit Module(const BuildProfile& build) : defaultModule_(build.defaultModule) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Closes what was open, then binds the module the settings name: 0; 4 for
    // a malformed settings block; 6 when the module is missing, relative,
    // lacks its function list or fails C_Initialize.
    CvtStatus Open(const void* settings, int size);
    // Finalises and unloads the module, then loads and initialises it again,
    // so that a token listing sees the slots as they are now.
    CvtStatus Reopen();
    // Loads the chosen module when it is not initialised.
    CvtStatus EnsureOpen();
    // C_Finalize (a module that throws there is only logged) and unload.
    void Close();

    bool initialised() const { return functions_ != nullptr; }
    // The function list; only while initialised.
    CK_FUNCTION_LIST& functions() const { return *functions_; }

private:
    CvtStatus Load();

    std::string defaultModule_;
    std::string path_;  // from the settings; empty: the build's default
    cv::lib::SharedLibrary library_;
    CK_FUNCTION_LIST* functions_ = nullptr;
};

}  // namespace cvt::pkcs11

#pragma once
// The state of one loaded PKCS #11 plug-in file: its module and its
// resource library. Made when the plug-in is loaded; freed when it is
// unloaded, unless a server still has its module open, which happens only
// as the process ends.
#include "platform/library/shared_library.h"
#include "tokenplugins/pkcs11/module.h"

namespace cvt::pkcs11 {

class PluginState {
public:
    static PluginState& Instance();
    // Unloads the resource library; frees the state unless the module is open.
    // Whether it was freed.
    static bool Release();

    Module& module() { return module_; }
    // The resource library failed to load: the plug-in answers its probe
    // with 2, so it is neither listed nor opened.
    bool initFailed = false;
    cv::lib::SharedLibrary resources;

private:
    PluginState();
    Module module_;
};

}  // namespace cvt::pkcs11

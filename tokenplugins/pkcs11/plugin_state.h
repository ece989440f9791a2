#pragma once
// The state of a PKCS #11 plug-in file in a process: its module and its
// resource library. Made when the plug-in is first loaded and kept until
// the process ends, as the plug-in itself is.
#include "platform/library/shared_library.h"
#include "tokenplugins/pkcs11/module.h"

namespace cvt::pkcs11 {

class PluginState {
public:
    static PluginState& Instance();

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

// The load of a PKCS #11 plug-in file in a process.
#include <cstdio>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/plugin_state.h"
#include "tokenplugins/support/keep_loaded.h"

namespace cvt::pkcs11 {

namespace {

constexpr const char* kResourceLibrary = "PkcsTokenRes.so";

// A constructor can neither refuse the load nor show a box: without its
// resource library the plug-in marks itself failed and says so in its log
// and on stderr.
__attribute__((constructor)) void StartPlugin() {
    // Its resource library stays loaded with it; both go with the process,
    // which also spares the plug-in any work (and logging) while it ends.
    cvt::KeepLoaded(reinterpret_cast<const void*>(&StartPlugin));
    PkcsLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "Token_PKCS");
    PluginState& state = PluginState::Instance();
    const auto folder = cv::lib::ModuleFolder(reinterpret_cast<const void*>(&StartPlugin));
    if (!state.resources.Load((folder / kResourceLibrary).string())) {
        state.initFailed = true;
        PKCS_LOG("PKCS dll failed to initialize: %s not found\n", kResourceLibrary);
        std::fprintf(stderr, "%s.so: PKCS dll failed to initialize: %s not found\n", ThisBuild().name.data(),
                     kResourceLibrary);
    }
}

}  // namespace

}  // namespace cvt::pkcs11

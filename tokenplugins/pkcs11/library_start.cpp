// Load and unload of a PKCS #11 plug-in file.
#include <cstdio>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/plugin_state.h"

namespace cvt::pkcs11 {

namespace {

constexpr const char* kResourceLibrary = "PkcsTokenRes.so";

// A constructor can neither refuse the load nor show a box: without its
// resource library the plug-in marks itself failed and says so in its log
// and on stderr.
__attribute__((constructor)) void StartPlugin() {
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

__attribute__((destructor)) void EndPlugin() {
    PKCS_LOG("Freeing resource DLL...\n");
    if (PluginState::Release()) ReleasePkcsLogger();
}

}  // namespace

}  // namespace cvt::pkcs11

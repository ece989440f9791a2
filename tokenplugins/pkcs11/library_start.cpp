// The load of a PKCS #11 plug-in file in a process.
#include <dlfcn.h>

#include <cstdio>

#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/plugin_state.h"

namespace cvt::pkcs11 {

namespace {

constexpr const char* kResourceLibrary = "PkcsTokenRes.so";

// The plug-in stays mapped once loaded, though the token layer loads and
// unloads it again and again: the platform layers it links keep
// process-wide tables that an unload would lose (and leak) every time. Its
// resource library stays loaded with it; both go with the process, which
// also spares the plug-in any work (and logging) while the process ends.
void KeepLoaded() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&KeepLoaded), &self) != 0 && self.dli_fname != nullptr) {
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

// A constructor can neither refuse the load nor show a box: without its
// resource library the plug-in marks itself failed and says so in its log
// and on stderr.
__attribute__((constructor)) void StartPlugin() {
    KeepLoaded();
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

// The load of the 1-Wire plug-in in a process: its log is configured and its
// resource library, CvonewireRes.so, loaded by full path from the plug-in's
// own folder.
#include <cstdio>

#include "platform/registry/registry.h"
#include "tokenplugins/cvonewire/onewire_logger.h"
#include "tokenplugins/cvonewire/plugin_state.h"
#include "tokenplugins/support/keep_loaded.h"

namespace cvt::onewire {

namespace {

constexpr const char* kResourceLibrary = "CvonewireRes.so";

// The plug-in stays mapped once loaded (keep_loaded.h). A constructor can
// neither refuse the load nor show a box: without its resource library the
// plug-in marks itself failed and says so in its log and on stderr.
__attribute__((constructor)) void StartPlugin() {
    cvt::KeepLoaded(reinterpret_cast<const void*>(&StartPlugin));
    OnewireLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "CVCvonewire");
    PluginState& state = PluginState::Instance();
    const auto folder = cv::lib::ModuleFolder(reinterpret_cast<const void*>(&StartPlugin));
    if (!state.resources.Load((folder / kResourceLibrary).string())) {
        state.initFailed = true;
        ONEWIRE_LOG("cvonewire.so failed to initialize: %s not found\n", kResourceLibrary);
        std::fprintf(stderr, "cvonewire.so failed to initialize: %s not found\n", kResourceLibrary);
    }
}

}  // namespace

}  // namespace cvt::onewire

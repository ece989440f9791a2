// The load of the smart-card plug-in in a process: its log, and the plug-in
// kept mapped until the process ends, as the layers it links keep
// process-wide tables an unload would lose.
#include <dlfcn.h>

#include "tokenplugins/cvcsp/plugin_logger.h"

namespace cvt::cvcsp {

namespace {

void KeepLoaded() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&KeepLoaded), &self) != 0 && self.dli_fname != nullptr) {
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
}

__attribute__((constructor)) void StartPlugin() {
    KeepLoaded();
    CardLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcsp");
}

}  // namespace

}  // namespace cvt::cvcsp

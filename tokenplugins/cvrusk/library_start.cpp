// The load of the USB token plug-in in a process: its log is configured;
// the vendor library waits for the first call that needs it.
#include <dlfcn.h>

#include "platform/registry/registry.h"
#include "tokenplugins/cvrusk/rusk_logger.h"

namespace cvt::rusk {

namespace {

// The plug-in stays mapped once loaded, as the PKCS #11 ones do: the
// platform layers it links keep process-wide tables an unload would lose.
__attribute__((constructor)) void StartPlugin() {
    Dl_info self{};
    if (::dladdr(reinterpret_cast<const void*>(&StartPlugin), &self) != 0 && self.dli_fname != nullptr) {
        ::dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
    RuskLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvrusk");
}

}  // namespace

}  // namespace cvt::rusk

// The load of the USB token plug-in in a process: its log is configured;
// the vendor library waits for the first call that needs it.
#include "platform/registry/registry.h"
#include "tokenplugins/cvrusk/rusk_logger.h"
#include "tokenplugins/support/keep_loaded.h"

namespace cvt::rusk {

namespace {

// The plug-in stays mapped once loaded (keep_loaded.h).
__attribute__((constructor)) void StartPlugin() {
    cvt::KeepLoaded(reinterpret_cast<const void*>(&StartPlugin));
    RuskLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvrusk");
}

}  // namespace

}  // namespace cvt::rusk

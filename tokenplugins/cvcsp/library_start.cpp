// The load of the smart-card plug-in in a process: it stays loaded until
// the process ends, and its log is configured.
#include "tokenplugins/cvcsp/plugin_logger.h"
#include "tokenplugins/support/keep_loaded.h"

namespace cvt::cvcsp {

namespace {

__attribute__((constructor)) void StartPlugin() {
    cvt::KeepLoaded(reinterpret_cast<const void*>(&StartPlugin));
    CardLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcsp");
}

}  // namespace

}  // namespace cvt::cvcsp

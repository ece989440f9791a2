/*
 * Hands out one function-local logger, which a load-time constructor configures from the registry.
 */
#include "cvcipher/host_logger.h"

namespace cvcipher {

CLogger& HostLogger() {
    static CLogger logger;
    return logger;
}

namespace {

__attribute__((constructor)) void ConfigureHostLogger() {
    HostLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcipher");
}

}  // namespace

}  // namespace cvcipher

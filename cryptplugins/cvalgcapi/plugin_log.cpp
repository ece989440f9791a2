/*
 * Keeps one plug-in logger, configured from the registry by a load-time constructor, and formats
 * GUIDs for log lines.
 */
#include "cryptplugins/cvalgcapi/plugin_log.h"

#include <cstdio>

namespace cvalgcapi {

// A function-local static is built on first use, so the load-time constructor below never reaches
// an unconstructed logger.
CLogger& PluginLogger() {
    static CLogger logger;
    return logger;
}

std::string GuidText(const CryptGuid& g) {
    char text[40];
    // 36 hex digits and dashes plus two braces and the NUL fit in 40 bytes.
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

namespace {

__attribute__((constructor)) void ConfigurePluginLogger() {
    PluginLogger().InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvalgcapi");
}

}  // namespace

}  // namespace cvalgcapi

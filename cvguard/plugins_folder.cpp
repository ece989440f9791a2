/*
 * Reads and writes the "PluginsFolder" value under the service's Parameters key in the
 * local-machine hive. GetPluginsFolder accepts only a non-empty string value, and
 * PluginsFolderOrProgramFolder falls back to the program's folder when it finds none.
 * SavedPluginsFolder and RestorePluginsFolder carry the raw value, of any type, across a
 * reinstall. EnsurePluginsFolder derives the folder from the registered service command, and
 * writes it only when no value exists.
 */
#include "cvguard/plugins_folder.h"

#include "cvguard/service_names.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/services/service_manager.h"

namespace {
constexpr const char* kPluginsFolderValue = "PluginsFolder";
constexpr const char* kPluginsFolderName = "CryptPlugins";
}  // namespace

bool GetPluginsFolder(std::string& folder) {
    cv::reg::Key key;
    cv::reg::Value value;
    std::string text;
    // Each test short-circuits the next: the key must open, and the value must exist, be REG_SZ or
    // REG_EXPAND_SZ, read as a string and be non-empty. Otherwise folder is left untouched.
    const bool found = cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, key) == 0 &&
                       key.QueryValue(kPluginsFolderValue, value) == cv::win32::kSuccess &&
                       (value.type == cv::reg::kSz || value.type == cv::reg::kExpandSz) &&
                       key.GetString(kPluginsFolderValue, text) == cv::win32::kSuccess && !text.empty();
    if (found) folder = text;
    return found;
}

std::string PluginsFolderOrProgramFolder() {
    std::string folder;
    return GetPluginsFolder(folder) ? folder : cv::ProgramFolder().string();
}

std::string InstalledPluginsFolder(const std::filesystem::path& serviceProgram) {
    // For example, "/opt/cv/bin/cvguard" gives "/opt/cv/bin/CryptPlugins".
    return (serviceProgram.parent_path() / kPluginsFolderName).string();
}

std::optional<cv::reg::Value> SavedPluginsFolder() {
    cv::reg::Key key;
    cv::reg::Value value;
    // Any failure to open the key or query the value is treated as having no value.
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, key) != cv::win32::kSuccess ||
        key.QueryValue(kPluginsFolderValue, value) != cv::win32::kSuccess) {
        return std::nullopt;
    }
    return value;
}

uint32_t EnsurePluginsFolder(bool* written) {
    if (written != nullptr) *written = false;
    // An existing value is kept, even one that is empty or of another type.
    if (SavedPluginsFolder()) return cv::win32::kSuccess;
    cv::svc::ServiceConfig config;
    if (const uint32_t error = cv::svc::ReadConfig(kServiceName, config)) return error;
    // The first element of the command is the program path, as Install stores it.
    if (config.command.empty()) return cv::win32::kInvalidParameter;
    cv::reg::Key key;
    if (const uint32_t error = cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, key)) {
        return error;
    }
    const uint32_t error = key.SetString(kPluginsFolderValue, InstalledPluginsFolder(config.command.front()));
    if (written != nullptr) *written = error == cv::win32::kSuccess;
    return error;
}

uint32_t RestorePluginsFolder(const std::optional<cv::reg::Value>& saved) {
    // Without a saved value, the service's configuration is read, so the service must already be
    // registered again.
    if (!saved) return EnsurePluginsFolder();
    cv::reg::Key key;
    if (const uint32_t error = cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, key)) {
        return error;
    }
    return key.SetValue(kPluginsFolderValue, saved->type, saved->data.data(), saved->data.size());
}

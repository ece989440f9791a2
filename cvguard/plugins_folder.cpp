#include "cvguard/plugins_folder.h"

#include "cvguard/service_names.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace {
constexpr const char* kPluginsFolderValue = "PluginsFolder";
}  // namespace

bool GetPluginsFolder(std::string& folder) {
    cv::reg::Key key;
    cv::reg::Value value;
    std::string text;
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

std::optional<cv::reg::Value> SavedPluginsFolder() {
    cv::reg::Key key;
    cv::reg::Value value;
    if (cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, key) != cv::win32::kSuccess ||
        key.QueryValue(kPluginsFolderValue, value) != cv::win32::kSuccess) {
        return std::nullopt;
    }
    return value;
}

uint32_t RestorePluginsFolder(const std::optional<cv::reg::Value>& saved) {
    cv::reg::Key key;
    if (const uint32_t error = cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, key)) {
        return error;
    }
    if (saved) return key.SetValue(kPluginsFolderValue, saved->type, saved->data.data(), saved->data.size());
    return key.SetString(kPluginsFolderValue, (cv::ProgramFolder() / "CryptPlugins").string());
}

#include "cvguard/plugins_folder.h"

#include "cvguard/service_names.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

bool GetPluginsFolder(std::string& folder) {
    cv::reg::Key key;
    cv::reg::Value value;
    std::string text;
    const bool found = cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kParametersKeyPath, key) == 0 &&
                       key.QueryValue("PluginsFolder", value) == cv::win32::kSuccess &&
                       (value.type == cv::reg::kSz || value.type == cv::reg::kExpandSz) &&
                       key.GetString("PluginsFolder", text) == cv::win32::kSuccess && !text.empty();
    if (found) folder = text;
    return found;
}

std::string PluginsFolderOrProgramFolder() {
    std::string folder;
    return GetPluginsFolder(folder) ? folder : cv::ProgramFolder().string();
}

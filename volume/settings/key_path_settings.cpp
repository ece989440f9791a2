/*
 * Stores and reads the machine-wide token plug-in choice in the LocalMachine hive under kMainKey,
 * as the plug-in's file name in "KeyPath" and its settings block in a value whose name is
 * "KeySettings_" followed by that file name.
 */
#include "volume/settings/key_path_settings.h"

#include <cstring>
#include <string_view>

#include "platform/base/win32_errors.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {
namespace {

constexpr const char* kKeyPathValue = "KeyPath";

std::string SettingsValueName(std::string_view pluginFile) { return "KeySettings_" + std::string(pluginFile); }

// A plug-in is named by a file of the plug-in folder, nothing else.
bool IsPlainFileName(std::string_view name) {
    // An empty name passes, so a null device stores an empty KeyPath, which GetKeyPathSettings
    // then reports as no plug-in configured.
    return name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

uint32_t SetKeyPathSettings(const CvtDeviceInfo* device, const void* settings, size_t length) {
    const std::string_view file =
        device != nullptr ? std::string_view(device->fileName, strnlen(device->fileName, sizeof device->fileName))
                          : std::string_view();
    if (!IsPlainFileName(file) || length > kMaxKeySettingsSize || (settings == nullptr && length != 0)) {
        return win32::kInvalidParameter;
    }
    // When no settings are given, the plug-in's earlier settings value stays as it was and only
    // KeyPath changes.
    if (!file.empty() && settings != nullptr) {
        if (const uint32_t error = WriteRegistryValue(Hive::LocalMachine, kMainKey, SettingsValueName(file),
                                                      reg::kBinary, settings, length)) {
            return error;
        }
    }
    return WriteRegistryString(Hive::LocalMachine, kMainKey, kKeyPathValue, file);
}

bool GetKeyPathSettings(std::string* pluginFile, std::vector<uint8_t>* settings) {
    const std::string file = ReadRegistryString(Hive::LocalMachine, kMainKey, kKeyPathValue);
    if (pluginFile != nullptr) *pluginFile = file;
    if (settings != nullptr) {
        settings->clear();
        // Settings are read only for a configured plug-in, so an empty name always yields empty
        // settings.
        if (!file.empty()) *settings = ReadRegistryBinary(Hive::LocalMachine, kMainKey, SettingsValueName(file));
    }
    return !file.empty();
}

}  // namespace cv::volume

#pragma once
// Where the cipher host loads its plug-ins from: the value "PluginsFolder"
// (REG_SZ or REG_EXPAND_SZ, used as stored) under the service's "Parameters"
// key, else the folder of the service's program.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

// False when the value is absent, empty or of another type.
bool GetPluginsFolder(std::string& folder);
std::string PluginsFolderOrProgramFolder();

// For a reinstall, which removes the service's key: the value as it is now
// (any type), none when absent.
std::optional<cv::reg::Value> SavedPluginsFolder();
// Writes the saved value back; without one, the installation folder's
// "CryptPlugins" beside the program (REG_SZ), where an installation keeps the
// plug-ins. The Win32 error.
uint32_t RestorePluginsFolder(const std::optional<cv::reg::Value>& saved);

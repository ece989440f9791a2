#pragma once
// Where the cipher host of the mount service loads its plug-ins from: the
// value "PluginsFolder" (REG_SZ or REG_EXPAND_SZ, used as stored) under the
// service's "Parameters" key, else the folder of the service's program.
//
// Every installer (the set-up program, a program of the installation run as
// root, "cvguard -Install") records that value by one rule: an installation
// keeps its cipher plug-ins in the folder "CryptPlugins" beside the mount
// service's program.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/registry/registry.h"

// False when the value is absent, empty or of another type.
bool GetPluginsFolder(std::string& folder);
std::string PluginsFolderOrProgramFolder();

// The rule: the plug-in folder of an installation whose mount service runs `serviceProgram`.
std::string InstalledPluginsFolder(const std::filesystem::path& serviceProgram);

// Gives the registered mount service the value of the rule for the program
// it is registered with, unless it has a value (an administrator's, of any
// type, stays as it is). The Win32 error; `written` (when given) tells
// whether the value was written now.
uint32_t EnsurePluginsFolder(bool* written = nullptr);

// For a reinstall, which removes the service's key: the value as it is now
// (any type), none when absent.
std::optional<cv::reg::Value> SavedPluginsFolder();
// Writes the saved value back; without one, the rule's folder
// (EnsurePluginsFolder). The Win32 error.
uint32_t RestorePluginsFolder(const std::optional<cv::reg::Value>& saved);

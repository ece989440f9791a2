#pragma once
// Starting a program at logon: an XDG autostart entry named after the value
// name, "<value name>.desktop", for every user ($CRYVANE_ROOT/etc/xdg/autostart/,
// Hive::LocalMachine) or for the calling user ($XDG_CONFIG_HOME/autostart/,
// Hive::CurrentUser). The entry runs the program, quoted, with " /AUTORUN".
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/registry/registry.h"

namespace cv::volume {

// The autostart entry file of a value name.
std::filesystem::path AutorunEntryPath(reg::Hive root, std::string_view valueName);

// Writes (on) or deletes (off) the entry; a Win32 error: 0, 5 when the
// folder may not be written (the machine's entries need root), 2 when there
// is no entry to delete, 87 for a value name that cannot be a file name or a
// program path that cannot be written into an entry.
uint32_t SetAutorunValue(reg::Hive root, std::string_view valueName, std::string_view executablePath, bool on);
// The same for the running program.
uint32_t SetAutorun(reg::Hive root, std::string_view valueName, bool on);

// True when the entry exists and runs the given program (the same file).
bool IsAutorunValue(reg::Hive root, std::string_view valueName, std::string_view executablePath);
// The same for the running program.
bool IsAutorunSet(reg::Hive root, std::string_view valueName);

}  // namespace cv::volume

#pragma once
// The service's command-line switches: "Install" and "Uninstall" after '-' or
// '/', in any letter case, each word ending at a blank, a tab or the end.
#include <string_view>

enum class StandardSwitch { kNone, kInstall, kUninstall };

// The first switch on the command line (program name excluded); other words,
// and words that only start like a switch ("-Installer"), are skipped.
StandardSwitch FindStandardSwitch(std::string_view commandLine);

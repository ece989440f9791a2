#pragma once
// Where the cipher host loads its plug-ins from: the value "PluginsFolder"
// (REG_SZ or REG_EXPAND_SZ, used as stored) under the service's "Parameters"
// key, else the folder of the service's program.
#include <string>

// False when the value is absent, empty or of another type.
bool GetPluginsFolder(std::string& folder);
std::string PluginsFolderOrProgramFolder();

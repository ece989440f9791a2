#pragma once
// The calling user's folders as the XDG base directory rules name them.
#include <filesystem>

namespace cv {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the home
// folder from the user database when $HOME is unset).
std::filesystem::path UserConfigFolder();
// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share.
std::filesystem::path UserDataFolder();
// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache.
std::filesystem::path UserCacheFolder();
// $HOME when it is an absolute path, else the home folder of the user database.
std::filesystem::path UserHomeFolder();

}  // namespace cv

#pragma once
// Folders only their user may write, for the sockets and files a user's
// programs share among themselves: no other user can take a name in them
// first or put a link there.
#include <filesystem>
#include <string>
#include <string_view>

namespace cv {

// Makes the folder (0700) when it is missing and checks it: a real folder,
// not a link, of this process's user (effective uid); access of the group
// and others is taken away. Empty when it may be used, else why not.
std::string MakePrivateFolder(const std::filesystem::path& folder);

// This user's runtime folder: for root "run/cryvane" under the state root;
// for another user $XDG_RUNTIME_DIR when it is an absolute path, else
// /run/user/<uid>.
std::filesystem::path UserRuntimeFolder();

// The private folder `name` in the user's runtime folder, which must be a
// real folder of the user's own that no one else may write. Empty with
// `folder` set when it may be used, else why not.
std::string MakeRuntimeFolder(std::string_view name, std::filesystem::path& folder);

}  // namespace cv

#pragma once
// A real folder of the user (the cache, the recent documents) moved onto the
// temporary disk: a symbolic link to the new place takes the folder's name,
// and the folder itself waits beside it as "<folder>.cryvane-kept" until the
// link is undone. The swap is one renameat2(RENAME_EXCHANGE), synced in the
// parent folder, so a crash leaves either the folder or our link in place,
// never neither. A link is ours only when it points exactly where the
// folder's registry value says; nothing else is moved or removed.
#include <string>

namespace cv::scratch {

inline constexpr const char* kKeptSuffix = ".cryvane-kept";

// Puts a link to `target` in the place of `folder`: the folder (or the user's
// own link, or nothing) goes to the kept name. A folder that is a mount point
// or no folder at all, or a kept name already taken, stays as it is (logged).
void RedirectFolderLink(const std::string& folder, const std::string& target);

// Undoes our link: when `folder` is a link to `target`, the kept folder comes
// back (or the link goes when nothing was kept). A link of ours left at the
// kept name by a run that stopped before its swap is removed too.
void RestoreFolderLink(const std::string& folder, const std::string& target);

}  // namespace cv::scratch

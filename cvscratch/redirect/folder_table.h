#pragma once
// The five user folders the temporary disk can hold, by index (also the bit of
// "RedirectedFolders" and the number of "OldPath<n>"), and where each lives on
// this system: the temporary folder in the session's environment, the cache
// and the recent documents as real folders replaced by a link, cookies and
// favourites nowhere (browsers keep them inside their profiles).
#include <string>

namespace cv::scratch {

inline constexpr int kFolderCount = 5;

enum class FolderPlace { Environment, Link, None };

struct FolderEntry {
    const char* name;       // FolderName, for the log
    const char* subfolder;  // the folder on the temporary disk
    const char* valueName;  // the registry value naming the folder
    FolderPlace place;
};

// Null outside 0 to 4.
const FolderEntry* FolderEntryOf(int index);
const char* FolderName(int index);

// The place a value this system never wrote stands for, so a saved path is
// never empty: "TMP" is $TMPDIR or "/tmp", "Cache" $XDG_CACHE_HOME, "Recent"
// $XDG_DATA_HOME/RecentDocuments, "Cookies" and "Favorites" the folders of
// those names in the home folder. Empty outside 0 to 4.
std::string DefaultFolderPath(int index);

// The real folder a link stands in for (the cache, the recent documents);
// empty for the folders that have none.
std::string LinkedFolderPath(int index);

// Bit index of "RedirectedFolders"; false outside 0 to 4.
bool IsFolderRedirected(int index);

}  // namespace cv::scratch

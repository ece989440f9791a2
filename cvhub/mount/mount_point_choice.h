#pragma once
// The mount point chooser without its widgets: the free letters it lists,
// what it selects first, when OK is enabled, and what OK decides.
#include <cstdint>
#include <string>
#include <vector>

#include "cvhub/mount/mount_target.h"

namespace cv::hub {

enum class MountPointVerdict {
    kChosen,       // the result is set
    kEmptyFolder,  // "Enter a valid folder name"
    kNotAFolder,   // "Entered path name is not valid": no absolute path of a directory
    kNoLetter,     // nothing happens: no letter is selected
};

class MountPointChoice {
public:
    MountPointChoice(const MountTarget& current, bool foldersAllowed, uint32_t logicalDrives, uint32_t mountedDrives);

    // "X:" for every free letter from C: to Z:.
    const std::vector<std::string>& Letters() const { return letters_; }
    // The entry of the current letter, the last entry (the highest free
    // letter) for a folder, else -1.
    int InitialLetter() const { return initialLetter_; }
    // A current folder opens in folder mode with its path.
    bool InitialFolderMode() const { return foldersAllowed_ && !current_.folder.empty(); }
    const std::string& InitialFolder() const { return current_.folder; }
    bool FoldersAllowed() const { return foldersAllowed_; }

    // OK: always in letter mode; in folder mode while the folder edit holds text.
    bool OkEnabled(bool folderMode, const std::string& folderText) const;
    // What OK does. A letter must be selected in folder mode too (a folder
    // mount passes through a free letter); the folder is the result when it
    // names a directory in folder mode, else the selected letter.
    MountPointVerdict Accept(bool folderMode, const std::string& folderText, int selectedLetter,
                             MountTarget& result) const;

private:
    MountTarget current_;
    bool foldersAllowed_;
    std::vector<std::string> letters_;
    int initialLetter_ = -1;
};

}  // namespace cv::hub

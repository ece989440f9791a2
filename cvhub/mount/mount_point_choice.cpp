/*
 * Makes the mount point chooser's decisions without any widgets. The constructor turns the two
 * drive masks into "X:" entries and picks the entry to select first from the current target.
 * Accept later maps the dialog's mode, folder text and selected index to a verdict and a
 * MountTarget. OkEnabled and Accept read only fields fixed in the constructor, so one instance
 * serves a whole dialog session.
 */
#include "cvhub/mount/mount_point_choice.h"

#include <cctype>
#include <filesystem>

namespace cv::hub {

MountPointChoice::MountPointChoice(const MountTarget& current, bool foldersAllowed, uint32_t logicalDrives,
                                   uint32_t mountedDrives)
    : current_(current), foldersAllowed_(foldersAllowed) {
    // FreeLetters yields letters in ascending order, so letters_ runs from the lowest free letter
    // up, and the combo box's index points into it.
    for (const char letter : FreeLetters(logicalDrives, mountedDrives))
        letters_.push_back(std::string(1, letter) + ":");
    if (current_.IsLetter()) {
        const std::string text = current_.Text();
        // Free letters are distinct, so at most one entry matches. A current letter that is not in
        // the free list leaves initialLetter_ at -1.
        for (size_t i = 0; i < letters_.size(); ++i) {
            if (std::toupper(static_cast<unsigned char>(letters_[i][0])) ==
                std::toupper(static_cast<unsigned char>(text[0]))) {
                initialLetter_ = int(i);
            }
        }
    } else if (!current_.folder.empty()) {
        // For a folder, the highest free letter is selected. With D:, F: and X: free this gives
        // index 2 (X:); with none free it gives -1.
        initialLetter_ = int(letters_.size()) - 1;
    }
}

bool MountPointChoice::OkEnabled(bool folderMode, const std::string& folderText) const {
    // Only non-empty text is required in folder mode; whether it names a directory is judged by
    // Accept.
    return !folderMode || !folderText.empty();
}

MountPointVerdict MountPointChoice::Accept(bool folderMode, const std::string& folderText, int selectedLetter,
                                           MountTarget& result) const {
    // When folders are not allowed, folder mode counts as letter mode and the folder text decides
    // nothing.
    const bool folders = folderMode && foldersAllowed_;
    std::error_code error;
    // The error_code overload keeps is_directory from throwing, and a failed query counts as no
    // directory. Text without a leading '/' fails before the filesystem is asked.
    const bool directory =
        !folderText.empty() && folderText.front() == '/' && std::filesystem::is_directory(folderText, error);
    if (folders && folderText.empty()) return MountPointVerdict::kEmptyFolder;
    if (folders && !directory) return MountPointVerdict::kNotAFolder;
    // The letter check follows the folder checks, so a folder error is reported first. A letter is
    // required in folder mode too.
    if (selectedLetter < 0 || size_t(selectedLetter) >= letters_.size()) return MountPointVerdict::kNoLetter;
    if (folders) {
        const auto parsed = ParseMountPointText(folderText);
        if (!parsed || parsed->IsLetter()) return MountPointVerdict::kNotAFolder;
        // The result carries the folder with trailing slashes dropped: "/mnt/data/" becomes
        // "/mnt/data".
        result = *parsed;
    } else {
        // Every entry comes from FreeLetters and lies in C to Z, so LetterTarget has a value here.
        result = *LetterTarget(letters_[size_t(selectedLetter)][0]);
    }
    return MountPointVerdict::kChosen;
}

}  // namespace cv::hub

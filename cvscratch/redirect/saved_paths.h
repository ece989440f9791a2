#pragma once
// The folders' paths from before the first redirection: REG_SZ values
// "OldPath0" to "OldPath4" under the user's main key. Empty or missing means
// nothing is saved; clearing writes an empty string. A saved path is cleared
// only after the folder and its values are back, so a crash in between keeps
// it for the next run.
#include <string>

namespace cv::scratch {

// The saved path of the index (logged). A value of another type counts as
// nothing saved and is logged; an unterminated one ends with its data.
std::string RegGetOldPath(int index);
void RegSetOldPath(int index, const std::string& path);

// Enable: saves the folder's current value from the user's Shell Folders
// (or the place a missing value stands for) when nothing is saved yet, and
// returns `path`, the new location. Disable: returns the saved path, which
// the caller clears once it is written back.
std::string ReadOrSaveOldPath(bool enable, int index, const char* valueName, const char* path);

}  // namespace cv::scratch

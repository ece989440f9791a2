#pragma once
// Traces that opened images leave for the user: shortcuts to recently opened
// images in the application-data folder (symbolic links "<name>.lnk"), and the
// history lists that name image and key files - the desktop's
// "recently-used.xbel" and the history of the Qt file dialog (the programs'
// file dialogs are Qt's own, never the desktop's). While the machine option
// "DontSaveBrowseHistory" is set the programs wipe those traces; while
// "DontCreateImageLinks" is set they keep no shortcuts.
#include <string>
#include <string_view>

namespace cv::volume {

// $XDG_DATA_HOME/Orvanta/Cryvane/ (with the trailing "/"), created (private to
// the user) when missing.
std::string GetAppDataFolder();

// True when "FalseDir" is set and the path is the file of that name in it.
bool IsInFalseDir(std::string_view path);

// Deletes the "*.lnk" entries of the application-data folder that are not
// links or whose target no longer exists.
void CleanImageLinks();
// Deletes every image link (a symbolic link "*.lnk") of the application-data
// folder; whatever else the user keeps there stays.
void RemoveImageLinks();

// Called after an image has been opened: unless links are switched off, the
// image is not a ".grd" file, lies on a removable drive or in the decoy
// folder, or a link to it exists already, adds a link "<name>.lnk" to it, or
// "<name>(2).lnk", "<name>(3).lnk" ... when that name is taken. True when a
// link was made.
bool CreateImageLink(std::string_view imagePath);

// Removes every entry naming a file with the extension (".grd" or "grd",
// compared without case) from both history lists. A list that cannot be read
// is left as it is.
void ClearFileHistory(std::string_view extension);

// With "DontSaveBrowseHistory" set: clears the history of images (".grd"),
// key files ("kcp") and header backups ("bcp").
void ClearImageHistory();
// The same, for the mount dialog.
void ClearBrowseHistory();

}  // namespace cv::volume

#pragma once
// Where the files of a disk just mounted are: a drive letter is only a name
// on this system, so the user is told the folder. The tray icon shows it as
// a message, a click on which opens the folder in the file manager; where no
// tray icon is shown, a box says it and offers to open the folder.
#include <string>

namespace cv::hub {

// After a mount the user asked for in the mount dialog: the tray's message,
// or else the box.
void ShowMountedNotice(const std::string& mountPoint);
// After a mount without a dialog (complete parameters): the tray's message
// only, since nothing was asked of the user; false when no tray icon shows.
bool TellMountedInTray(const std::string& mountPoint);

}  // namespace cv::hub

#pragma once
// Where a mounted disk's files are: a drive letter is a name the program
// keeps from Windows, while the files are in the letter's folder (or in the
// folder the disk is mounted on). Everything that shows a disk to the user
// or opens it goes through these two.
#include <string>

namespace cv::hub {

// The folder of a mount point text: "K:" is the letter's folder under the
// state root, a folder is itself; empty for no mount point.
std::string DiskFolder(const std::string& mountPoint);

// A disk as one line for the user: "K: — <the letter's folder>", or the
// folder alone for a disk mounted on a folder.
std::string DiskPlaceText(const std::string& mountPoint);

}  // namespace cv::hub

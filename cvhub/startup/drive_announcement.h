#pragma once
// Tells the desktop about the disks that were mounted before the program
// started: every drive letter that holds one of the driver's disks.
namespace cv::hub {

class VirtualDriveOperations;

void AnnounceMountedDrives(VirtualDriveOperations& drives);

}  // namespace cv::hub

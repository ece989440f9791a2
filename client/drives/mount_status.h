#pragma once
// The facade's status for a failed mount of the mount library.

namespace cv::volume {

// A kMount... status other than kMountOk as a kDrive... status: the failures
// the dialogs tell apart keep their own, any other is a driver error.
int DriveStatusOfMount(int library);

}  // namespace cv::volume

#pragma once
// The mount dialog as the program opens it on every path (the panel, the
// tray menu, the permanent images, an image named on the command line).
// The dialog has no owner that could take its hand-over, so the runner
// itself continues an interrupted re-encryption when the user chose that.
#include <functional>

#include "cvhub/mount/mount_driver.h"
#include "cvhub/operations/mount_operations.h"

namespace cv::hub {

// Runs CMount over `driver`; when the user answered the dialog's question
// about an unfinished re-encryption with OK, `resumeRecrypt` runs after it:
// the re-encryption dialog, which takes the image up from RecryptResumePath.
MountDialogRunner ProgramMountDialog(MountDriver& driver, std::function<void()> resumeRecrypt);

}  // namespace cv::hub

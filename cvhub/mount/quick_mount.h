#pragma once
// Mounting with complete parameters without showing the mount dialog: when
// no password is asked for, the key is built from the token object and the
// key file alone.
#include "cvhub/mount/mount_driver.h"
#include "cvhub/mount/mount_params.h"

namespace cv::hub {

// Logs the parameters, and mounts when they allow it (CanQuickMount). True
// when the image is mounted; false, silently, when the dialog is needed.
bool QuickMount(MountDriver& driver, const MountParams& params);

}  // namespace cv::hub

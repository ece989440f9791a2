#pragma once
// The program's drives until it has its drive facade: no disk is known, so
// there is nothing to list or dismount, and the driver's map reads as
// unavailable.
#include <memory>

#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub {

std::shared_ptr<VirtualDriveOperations> MakeStandInDrives();

}  // namespace cv::hub

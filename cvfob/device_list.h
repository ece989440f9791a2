#pragma once
// The process's list of usable token plug-ins.
#include <vector>

#include "cvfob/cvt_types.h"

namespace cvfob {

// Scans the plug-in folder in directory order: every file whose name ends in
// ".so" (any case) and is longer than that is probed, and those that answer
// are appended. 2 when the folder's path is too long; 0 otherwise, also for
// a missing folder.
CvtStatus ScanDevices(std::vector<CvtDeviceInfo>& devices);

}  // namespace cvfob

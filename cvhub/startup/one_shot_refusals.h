#pragma once
// Why a command line the program carries out and then ends with
// ("/DISMOUNT", "/NEW") cannot be carried out, in the words printed on
// stderr before the program ends with a failure; empty when it can go on.
#include <string>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/startup/command_line.h"

namespace cv::hub {

// The command line itself, and the display the switch needs (asking about
// disks in use, showing the wizard).
std::string OneShotRefusal(const CommandLine& command, bool hasDisplay);
// "/DISMOUNT": a driver that cannot be reached (the services do not run)
// or no disk of this user's on the mount point.
std::string DismountRefusal(VirtualDriveOperations& drives, const std::string& mountPoint);

}  // namespace cv::hub

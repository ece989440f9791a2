#pragma once
// The program's operations as this program provides them: the mount dialog,
// the permanent images, the image of the command line and the creation
// wizard through the drive facade, the idle timeout and the token-removal
// watcher.
#include <memory>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/operations/create_image_operation.h"
#include "cvhub/startup/program_operations.h"

namespace cv::hub {

// `postHeaderBackup` takes the header backup a creation asks for; `drives`
// is the program's facade.
std::unique_ptr<ProgramOperations> MakeHubOperations(std::shared_ptr<VirtualDriveOperations> drives,
                                                     HeaderBackupPoster postHeaderBackup);

}  // namespace cv::hub

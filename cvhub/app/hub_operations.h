#pragma once
// The program's operations as this program provides them: the mount dialog,
// the permanent images, the image of the command line and the creation
// wizard through the drive facade; the others are not available yet.
#include <memory>

#include "cvhub/operations/create_image_operation.h"
#include "cvhub/startup/program_operations.h"

namespace cv::hub {

// `postHeaderBackup` takes the header backup a creation asks for.
std::unique_ptr<ProgramOperations> MakeHubOperations(HeaderBackupPoster postHeaderBackup);

}  // namespace cv::hub

#pragma once
// The mount dialog's drive facade in the program: the program's one
// CVirtualDriver, and the system's drive letters.
#include "cvhub/mount/mount_driver.h"

namespace cv::hub {

class FacadeMountDriver : public MountDriver {
public:
    int Mount(const volume::MountRequest& request) override;
    bool IsImageMounted(const std::string& path) override;
    uint32_t MountedDrivesMask() override;
    uint32_t LogicalDrives() override;
    std::string StatusName(int status) override;
};

}  // namespace cv::hub

/*
 * Implements MountDriver by forwarding each call to a temporary volume::VirtualDriver built for
 * that call, or to cv::LogicalDrives for the system letters. It keeps no state of its own, so its
 * calls need no particular order.
 */
#include "cvhub/mount/facade_mount_driver.h"

#include "platform/volumes/drive_letters.h"
#include "client/drives/virtual_driver.h"

namespace cv::hub {

int FacadeMountDriver::Mount(const volume::MountRequest& request) { return volume::VirtualDriver().Mount(request); }

bool FacadeMountDriver::IsImageMounted(const std::string& path) {
    return volume::VirtualDriver().IsImageMounted(path.c_str());
}

uint32_t FacadeMountDriver::MountedDrivesMask() { return volume::VirtualDriver().GetMountedDrivesMask(); }

uint32_t FacadeMountDriver::LogicalDrives() { return cv::LogicalDrives(); }

std::string FacadeMountDriver::StatusName(int status) { return volume::CVirtualDriverErrorName(status); }

}  // namespace cv::hub

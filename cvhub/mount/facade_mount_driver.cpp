#include "cvhub/mount/facade_mount_driver.h"

#include "platform/volumes/drive_letters.h"
#include "client/drives/virtual_driver.h"

namespace cv::hub {

int FacadeMountDriver::Mount(const MountRequest& request, const uint8_t* key, uint32_t length, bool launchStartup) {
    volume::VirtualDrive drive;
    drive.Slot = request.target.slot;  // -1 for a folder
    drive.ReadOnly = request.readOnly ? 1 : 0;
    drive.KeyMode = request.keyMode;
    drive.ImagePath = request.imagePath;
    drive.DisplayName = request.imagePath;
    drive.MountFolder = request.target.IsLetter() ? std::string() : request.target.folder;
    drive.KeyFile = request.keyFile;
    drive.TokenObject = request.tokenObject;
    return volume::VirtualDriver().Mount(&drive, {key, length}, launchStartup);
}

bool FacadeMountDriver::IsImageMounted(const std::string& path) {
    return volume::VirtualDriver().IsImageMounted(path.c_str());
}

uint32_t FacadeMountDriver::MountedDrivesMask() { return volume::VirtualDriver().GetMountedDrivesMask(); }

uint32_t FacadeMountDriver::LogicalDrives() { return cv::LogicalDrives(); }

std::string FacadeMountDriver::StatusName(int status) { return volume::CVirtualDriverErrorName(status); }

}  // namespace cv::hub

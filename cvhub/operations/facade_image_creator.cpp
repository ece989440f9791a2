/*
 * Creates an image through the virtual driver facade and finds where it was mounted, then prepares
 * the new disk. Create starts with slot -1, reads the system error right after the driver call and
 * turns the slot the driver reports into mount-point text only on success. PrepareNewDisk parses
 * that text back into a mount point and makes a Startup folder under its root path.
 */
#include "cvhub/operations/facade_image_creator.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "client/drives/virtual_driver.h"
#include "client/mount/mount_library.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr const char* kStartupFolder = "Startup";

}  // namespace

int FacadeImageCreator::Create(const volume::ImageCreateRequest& request, const volume::KeyMaterial& key,
                               const volume::ImageProgress& progress, std::string& mountPoint, uint32_t& lastError) {
    int slot = -1;  // the highest free letter
    // Cleared first, so a lastError of 0 means the driver call set none.
    SetLastError(0);
    const int status = volume::VirtualDriver().Create(request, key, progress, slot);
    lastError = GetLastError();
    volume::MountPoint point;
    if (status == volume::kDriveOk && volume::GetSlotMountPoint(&point, slot) == volume::kMountOk) {
        mountPoint = point.Text();
    }
    return status;
}

void FacadeImageCreator::PrepareNewDisk(const std::string& mountPoint) {
    volume::MountPoint point;
    point.Parse(mountPoint.c_str());
    const std::string root = volume::MountPointPath(point);
    // A mount point without a path leaves the disk as it is.
    if (root.empty()) return;
    const std::string folder = root + "/" + kStartupFolder;
    // An existing folder counts as success; other failures are only logged.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        CV_LOG(volume::ProgramLogger(), "Cannot create %s, err=%d\n", folder.c_str(), int(Win32ErrorFromErrno(errno)));
    }
}

}  // namespace cv::hub

/*
 * Both functions parse the mount point text into a volume::MountPoint and take the folder from
 * volume::MountPointPath.
 */
#include "cvhub/drives/disk_folder.h"

#include "volume/helpers/mount_point.h"

namespace cv::hub {
namespace {

volume::MountPoint Parsed(const std::string& mountPoint) {
    volume::MountPoint point;
    point.Parse(mountPoint.c_str());
    return point;
}

}  // namespace

std::string DiskFolder(const std::string& mountPoint) { return volume::MountPointPath(Parsed(mountPoint)); }

std::string DiskPlaceText(const std::string& mountPoint) {
    const volume::MountPoint point = Parsed(mountPoint);
    // No drive letter: the parsed text alone, as for a folder or an empty mount point.
    if (point.GetDriveIndex() < 0) return point.Text();
    return std::string(point.Text()) + " \u2014 " + volume::MountPointPath(point);
}

}  // namespace cv::hub

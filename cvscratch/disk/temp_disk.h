#pragma once
// The temporary disk itself: a new image with random key material made,
// mounted and formatted at every logon (CreateTempDisk), the check that a
// mount point holds one of the driver's disks of this user (the mount-point
// check), and the preparation of the disk's root for the moved folders.
#include <string>

#include "volume/helpers/mount_point.h"

namespace cv::scratch {

// Builds, mounts and formats a new temporary disk of `sizeMb` MB at the mount
// point, or reuses the disk of an earlier run still mounted on its letter
// (this user's, holding the same image file). The key material lives only
// in locked memory. After any failure past the mount the disk is dismounted
// by force and only then is the image deleted. False on failure (logged).
bool CreateTempDisk(const volume::MountPoint& mountPoint, const std::string& imagePath, uint32_t sizeMb);

// Mounts the image at the mount point with `key` as the raw key material
// (key mode 1); a mount library status, and the slot used.
int MountTempImage(const volume::MountPoint& mountPoint, const std::string& imagePath, const void* key, uint32_t length,
                   int* slot);

// The slot where one of this user's disks is mounted exactly at the mount
// point's text; -1 when none is (logged as the driver answered).
int FindMountedSlot(const char* mountPointText);

// A usable image path: absolute and not inside the mount point's folder.
bool IsUsableImagePath(const volume::MountPoint& mountPoint, const std::string& imagePath);

// Closes the disk's root to everybody but its owner (0700); false when the
// root is not a folder of ours or stays open to others.
bool PrepareDiskRoot(const volume::MountPoint& mountPoint);
// The folder `subfolder` on the disk at the mount point.
std::string DiskFolder(const volume::MountPoint& mountPoint, const char* subfolder);

}  // namespace cv::scratch

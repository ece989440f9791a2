#pragma once
// The volume calls of the programs, asked of the driver host's mount manager
// ("\\.\MountPointManager"): the volume at a mount point, a volume mounted on
// an empty folder, a mount point removed, a volume's file system and label,
// and the lock of an NTFS volume with its cluster bitmap. Mount points are
// drive roots ("K:\" or "K:/") or folders' absolute paths. Results are Win32
// errors (0 success; 145 a folder that is not empty, 5 another user's volume
// or folder, 2 no volume there, 170 files open on a volume to lock).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cv::devio {
class DeviceHandle;
}

namespace cv::volume {

// The volume mounted at the mount point, as "\\?\Volume{GUID}\".
uint32_t GetVolumeNameForVolumeMountPoint(const char* mountPoint, std::string& volumeName);
// Mounts the volume's file system on the folder (an empty folder of the caller's).
uint32_t SetVolumeMountPoint(const char* folder, const char* volumeName);
// Removes a mount point made for the caller.
uint32_t DeleteVolumeMountPoint(const char* mountPoint);

struct VolumeInformation {
    std::string fileSystem;  // "NTFS", "FAT", "FAT32", "exFAT" or the system's name; empty: none
    std::string label;       // empty: none
    bool readOnly = false;
};
uint32_t GetVolumeInformation(const char* mountPoint, VolumeInformation& out);

// The lock of an NTFS volume: its file system is unmounted without force
// (170 while files are open) and stays so until Unlock or the end of this
// object, or until the volume is dismounted; meanwhile its cluster bitmap,
// read at the lock, can be read.
class VolumeBitmapLock {
public:
    VolumeBitmapLock();
    ~VolumeBitmapLock();  // ends the lock
    VolumeBitmapLock(const VolumeBitmapLock&) = delete;
    VolumeBitmapLock& operator=(const VolumeBitmapLock&) = delete;

    uint32_t Lock(const char* mountPoint);
    // The whole bitmap: bit n of byte n / 8 set while cluster n is in use
    // (bits past the last cluster set).
    uint32_t ReadBitmap(std::vector<uint8_t>& bits);
    uint32_t Unlock();

    uint32_t clusterSize() const { return clusterSize_; }
    uint64_t clusters() const { return clusters_; }

private:
    std::unique_ptr<devio::DeviceHandle> handle_;
    std::string mountPoint_;
    uint32_t clusterSize_ = 0;
    uint64_t clusters_ = 0;
};

}  // namespace cv::volume

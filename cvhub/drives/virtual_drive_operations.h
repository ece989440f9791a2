#pragma once
// What the management program asks of the drive facade: the mounted disks,
// where they are mounted, and dismounting them (softly, by force, or asking
// the user what to do with a disk in use). Results are the facade's statuses
// (volume::kDrive...); slots and "every disk" are the facade's too.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/drives/virtual_driver.h"

namespace cv::hub {

// One mounted disk as the watchers need it.
struct MountedImage {
    int slot = -1;
    std::string imagePath;   // the image file, or a partition's volume name
    std::string mountPoint;  // "X:" or the folder
    std::string label{};     // its file system's, or "(No label)"
};

class VirtualDriveOperations {
public:
    virtual ~VirtualDriveOperations() = default;

    virtual int Unmount(int slot, bool soft) = 0;
    virtual int UnmountMountPoint(const std::string& mountPoint, bool soft) = 0;
    virtual int UnmountAll(bool soft) = 0;
    // slot: one slot, or volume::kAllSlots. mode true: the normal question
    // (one disk or all disks); false: the form asked when the program quits.
    // False when the user cancelled or a dismount failed.
    virtual bool UnmountWithQuestion(int slot, bool mode) = 0;
    virtual bool UnmountMountPointWithQuestion(const std::string& mountPoint, bool mode) = 0;

    virtual std::vector<MountedImage> GetMountedImages() = 0;
    // Bit n: the letter 'A' + n is one of the driver's disks.
    virtual uint32_t GetMountedDrivesMask() = 0;
    // The mount point of every slot ("X:", a folder, or empty: free, or a
    // disk that is not this user's to describe).
    virtual std::array<std::string, volume::kDriverSlots> GetMountPointNames() = 0;
    // The driver's map of occupied slots (every user's); false when it
    // cannot be read.
    virtual bool GetMountMap(uint64_t& map) = 0;

    // Tells the desktop that a disk appeared; waits until the desktop
    // notices of all programs have been sent.
    virtual void NotifyShellDriveAdd(const std::string& mountPoint) = 0;
    virtual void WaitShellUpdates() = 0;
};

// The program's drives: the process's one drive facade (volume::VirtualDriver)
// and the mount library's shell notices.
std::shared_ptr<VirtualDriveOperations> MakeFacadeDrives();

}  // namespace cv::hub

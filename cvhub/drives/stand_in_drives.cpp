/*
 * Answers every drive request as if no disk were mounted: empty lists, a zero mask and map, a map
 * that reads as unavailable, and shell notices that do nothing.
 */
#include "cvhub/drives/stand_in_drives.h"

namespace cv::hub {
namespace {

class StandInDrives : public VirtualDriveOperations {
public:
    int Unmount(int, bool) override { return kDriveOk; }
    // A named mount point is reported as not mounted and its question fails, while slot and
    // all-slot dismounts succeed with nothing to do.
    int UnmountMountPoint(const std::string&, bool) override { return kDriveFolderNotMounted; }
    int UnmountAll(bool) override { return kDriveOk; }
    bool UnmountWithQuestion(int, bool) override { return true; }
    bool UnmountMountPointWithQuestion(const std::string&, bool) override { return false; }
    std::vector<MountedImage> GetMountedImages() override { return {}; }
    uint32_t GetMountedDrivesMask() override { return 0; }
    std::array<std::string, kDriverSlots> GetMountPointNames() override { return {}; }
    bool GetMountMap(uint64_t& map) override {
        map = 0;
        return false;
    }
    void NotifyShellDriveAdd(const std::string&) override {}
    void WaitShellUpdates() override {}
};

}  // namespace

std::shared_ptr<VirtualDriveOperations> MakeStandInDrives() { return std::make_shared<StandInDrives>(); }

}  // namespace cv::hub

#include <utility>

#include "cvhub/drives/virtual_drive_operations.h"
#include "volume/helpers/program_context.h"
#include "client/mount/mount_library.h"

namespace cv::hub {
namespace {

// The questions about disks in use are the facade's: it asks the question
// installed with SetUnmountQuestion, which knows its own window.
class FacadeDrives : public VirtualDriveOperations {
public:
    FacadeDrives() { volume::CreateShellUpdatesMutex(); }

    int Unmount(int slot, bool soft) override { return Facade().Unmount(slot, soft); }
    int UnmountMountPoint(const std::string& mountPoint, bool soft) override {
        return Facade().UnmountMountPoint(mountPoint.c_str(), soft);
    }
    int UnmountAll(bool soft) override { return Unreachable() ? volume::kDriveOk : Facade().UnmountAll(soft); }
    bool UnmountWithQuestion(int slot, bool mode) override {
        return Unreachable() || Facade().UnmountWithQuestion(nullptr, slot, mode);
    }
    bool UnmountMountPointWithQuestion(const std::string& mountPoint, bool mode) override {
        return Facade().UnmountMountPointWithQuestion(nullptr, mountPoint.c_str(), mode);
    }

    std::vector<MountedImage> GetMountedImages() override {
        std::vector<MountedImage> mounted;
        for (volume::VirtualDrive& drive : Facade().GetMountedImages()) {
            mounted.push_back(
                {drive.Slot, std::move(drive.ImagePath), std::move(drive.MountFolder), std::move(drive.VolumeLabel)});
        }
        return mounted;
    }
    uint32_t GetMountedDrivesMask() override { return Facade().GetMountedDrivesMask(); }
    std::array<std::string, volume::kDriverSlots> GetMountPointNames() override { return volume::GetMountPointNames(); }
    bool GetMountMap(uint64_t& map) override {
        map = 0;
        return volume::CVGetCvdrvMountMap(&map) == volume::kMountOk;
    }

    void NotifyShellDriveAdd(const std::string& mountPoint) override {
        volume::NotifyShellDriveAdd(mountPoint.c_str());
    }
    void WaitShellUpdates() override { volume::WaitShellUpdates(); }

private:
    static volume::CVirtualDriver& Facade() { return volume::VirtualDriver(); }

    // A driver this process cannot reach holds no disk it could dismount:
    // dismounting everything then has nothing to do, so neither quitting
    // nor the end of the session waits for it.
    bool Unreachable() {
        uint64_t map = 0;
        if (GetMountMap(map)) return false;
        CV_LOG(volume::ProgramLogger(), "The driver cannot be reached: no disk to dismount\n");
        return true;
    }
};

}  // namespace

std::shared_ptr<VirtualDriveOperations> MakeFacadeDrives() { return std::make_shared<FacadeDrives>(); }

}  // namespace cv::hub

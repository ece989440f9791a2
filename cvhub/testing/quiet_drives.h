#pragma once
// A drive facade for tests where nothing is mounted and every call succeeds
// without doing anything; a test's fake overrides what it watches.
#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub::testing {

class QuietDrives : public VirtualDriveOperations {
public:
    int Unmount(int, bool) override { return 0; }
    int UnmountMountPoint(const std::string&, bool) override { return 0; }
    int UnmountAll(bool) override { return 0; }
    bool UnmountWithQuestion(int, bool) override { return true; }
    bool UnmountMountPointWithQuestion(const std::string&, bool) override { return true; }
    std::vector<MountedImage> GetMountedImages() override { return {}; }
    uint32_t GetMountedDrivesMask() override { return 0; }
    std::array<std::string, volume::kDriverSlots> GetMountPointNames() override { return {}; }
    bool GetMountMap(uint64_t& map) override {
        map = 0;
        return true;
    }
    void NotifyShellDriveAdd(const std::string&) override {}
    void WaitShellUpdates() override {}
};

}  // namespace cv::hub::testing

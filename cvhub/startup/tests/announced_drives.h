#pragma once
// Drives for start-up tests: two letters (K: present, M: occupied but its
// letter not there) and a folder; the driver reachable unless told.
#include <string>
#include <vector>

#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub {

class AnnouncedDrives : public VirtualDriveOperations {
public:
    int Unmount(int, bool) override { return 0; }
    int UnmountMountPoint(const std::string&, bool) override { return 0; }
    int UnmountAll(bool) override { return 0; }
    bool UnmountWithQuestion(int, bool) override { return true; }
    bool UnmountMountPointWithQuestion(const std::string&, bool) override { return true; }
    std::vector<MountedImage> GetMountedImages() override { return {}; }
    uint32_t GetMountedDrivesMask() override { return (1u << ('K' - 'A')); }
    std::array<std::string, volume::kDriverSlots> GetMountPointNames() override {
        std::array<std::string, volume::kDriverSlots> names;
        names['K' - 'C'] = "K:";
        names['M' - 'C'] = "M:";  // occupied slot whose letter is not there
        names[30] = "/home/ann/vault";
        return names;
    }
    bool GetMountMap(uint64_t& map) override {
        map = 0;
        return reachable;
    }
    void NotifyShellDriveAdd(const std::string& point) override { announced.push_back(point); }
    void WaitShellUpdates() override {}

    bool reachable = true;
    std::vector<std::string> announced;
};

}  // namespace cv::hub

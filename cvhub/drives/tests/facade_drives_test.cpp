#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/as_user.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

// A user whose program cannot reach the driver (its host does not run, and
// only root starts it) has no disk to list or dismount, and nothing of the
// driver keeps the program from quitting or the session from ending.
TEST(FacadeDrives, WithoutTheDriverNothingIsListedAndNothingHoldsTheProgram) {
    test::ScopedStateRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    const auto body = [] {
        const std::shared_ptr<VirtualDriveOperations> drives = MakeFacadeDrives();
        uint64_t map = ~uint64_t{0};
        if (drives->GetMountMap(map) || map != 0) return 1;
        const auto names = drives->GetMountPointNames();
        if (std::any_of(names.begin(), names.end(), [](const std::string& name) { return !name.empty(); })) return 2;
        if (drives->GetMountedDrivesMask() != 0 || !drives->GetMountedImages().empty()) return 3;
        if (!drives->UnmountWithQuestion(volume::kAllSlots, false)) return 4;  // quitting
        if (drives->UnmountAll(true) != volume::kDriveOk) return 5;            // the end of the session
        return 0;
    };
    EXPECT_EQ(::geteuid() == 0 ? cvdrv::testing::AsUser(61071, body) : body(), 0);
}

}  // namespace
}  // namespace cv::hub

// The idle timeout on the installed road: a disk of the user's mounted
// through the mount dialog, and the management program's idle timeout
// reading the user's idle time from an X server of the test's own (Xvfb)
// where nobody types. Needs root, FUSE, loop devices, mkfs.fat, fusefat and
// Xvfb.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "client/drives/virtual_driver.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/idle/desktop_idle_sources.h"
#include "cvhub/idle/idle_timeout.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/virtual_display.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/mount_dialog_road.h"
#include "volume/settings/settings_store.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;
using volume::VirtualDriver;

constexpr const char* kPassword = "idle-password";

using IdleRoadTest = MountDialogRoadTest;

TEST_F(IdleRoadTest, TimeoutOfOneMinuteDismountsTheDiskOfAnIdleUser) {
    const hub::testing::VirtualDisplay display;
    if (display.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    ASSERT_EQ(As(0, [] { return volume::SetTimeout(1); }), 0u);
    const fs::path image = NewImage(home_ / "idle.grd", kPassword, "");
    ASSERT_EQ(AsUser([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  return MountThroughDialog({image.string(), "Y:", kPassword, ""}) == hub::kMountDialogMounted ? 0 : 1;
              }),
              0u);
    const steady_clock::time_point mounted = steady_clock::now();

    // The period runs from the mount: the display has seen no input at all.
    const uint32_t outcome = AsUser([&]() -> uint32_t {
        ::setenv("DISPLAY", display.display().c_str(), 1);
        ::unsetenv("XDG_SESSION_TYPE");
        EnsureApplication();
        volume::testing::RecordingBoxes boxes;
        hub::CTimeout timeout(hub::DesktopTimeoutServices(hub::MakeFacadeDrives()));
        timeout.Start();
        const bool dismounted =
            hub::testing::SpinUntil([&] { return !VirtualDriver().IsImageMounted(image.c_str()); }, 100);
        const steady_clock::duration idle = steady_clock::now() - mounted;
        timeout.Stop();
        if (!dismounted) return 1;
        if (idle < std::chrono::seconds(55)) return 2;
        return boxes.shown.empty() ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0u) << programs_.ProgramLogs();
}

}  // namespace
}  // namespace cv::system_test

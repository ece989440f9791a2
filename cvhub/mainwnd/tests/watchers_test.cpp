/*
 * Tests the code that reacts to files disappearing. ImageWatchPolicy decides from timed probes
 * when a mounted image counts as gone, and IsWatchableImage and IsNetworkFileSystem decide which
 * images are watched at all. Two watcher threads are also covered: CCheckerMainEXE for the
 * program's own executable and CDismountUnavailableImages for image files. The thread tests start
 * a watcher and wait for its start-up log line before touching any file, so the change cannot come
 * before the watch is in place. They then change files, wait for the callback and stop the
 * watcher, checking results through callbacks, FakeDrives calls and lines captured by LogCapture.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "cvhub/mainwnd/image_watch_policy.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/mainwnd/watchers.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = ImageWatchPolicy::Clock;

// Each case runs a fresh policy through timed probes of one image on slot 8; OnProbe must answer
// true, meaning dismount, only on the probe marked so.
TEST(ImageWatchPolicy, OnlyNotFoundTwiceASecondApartDismounts) {
    const MountedImage image{8, "/home/ann/a.grd", "K:"};
    const Clock::time_point t0{};
    using enum ProbeResult;
    struct Probe {
        ProbeResult result;
        std::chrono::milliseconds at;
        bool dismount;
    };
    // In the second case the 300 ms probe does not restart the wait: the 1000 ms probe confirms
    // because it comes a second after the first kGone. In the third, the kPresent at 500 ms clears
    // the suspicion, so counting starts again at 1200 ms and confirms at 2200 ms.
    struct Case {
        const char* name;
        std::vector<Probe> probes;
    } cases[] = {
        {"gone twice a second apart", {{kGone, 0ms, false}, {kGone, 1000ms, true}}},
        {"gone twice too soon, then confirmed", {{kGone, 0ms, false}, {kGone, 300ms, false}, {kGone, 1000ms, true}}},
        {"back in between",
         {{kGone, 0ms, false}, {kPresent, 500ms, false}, {kGone, 1200ms, false}, {kGone, 2200ms, true}}},
        {"present all along", {{kPresent, 0ms, false}, {kPresent, 5000ms, false}}},
    };
    for (const Case& c : cases) {
        ImageWatchPolicy policy;
        for (const Probe& probe : c.probes) {
            EXPECT_EQ(policy.OnProbe(image, probe.result, t0 + probe.at), probe.dismount)
                << c.name << " at " << probe.at.count();
        }
    }
}

TEST(ImageWatchPolicy, SuspicionsEndWithTheirDiskOrWhenTheSlotChanges) {
    ImageWatchPolicy policy;
    const Clock::time_point t0{};
    const MountedImage image{8, "/home/ann/a.grd", "K:"};
    // A first kGone makes slot 8 suspect; Update with an empty list of mounted images drops the
    // suspicion, as for a disk dismounted in between.
    policy.OnProbe(image, ProbeResult::kGone, t0);
    EXPECT_TRUE(policy.IsSuspect(8));
    policy.Update({});
    EXPECT_FALSE(policy.IsSuspect(8)) << "dismounted meanwhile";

    policy.OnProbe(image, ProbeResult::kGone, t0);
    // Same slot, different image path: the suspicion from t0 is not carried over, so the probe at
    // 2 s only starts a new one and the probe at 3 s, a second later, confirms.
    const MountedImage other{8, "/home/ann/b.grd", "K:"};
    EXPECT_FALSE(policy.OnProbe(other, ProbeResult::kGone, t0 + 2s)) << "another disk on the slot starts afresh";
    EXPECT_TRUE(policy.OnProbe(other, ProbeResult::kGone, t0 + 3s));
}

TEST(ImageWatchPolicy, NetworkSharesAndDevicesAreNeverWatched) {
    test::ScopedStateRoot root;
    const fs::path image = root.path() / "a.grd";
    // Only the first path exists on disk; the second lies under a missing folder and is still
    // watched, so watchability follows the path's form, not whether the file is there.
    std::ofstream(image) << "x";
    struct Case {
        std::string path;
        bool watched;
    } cases[] = {
        {image.string(), true},
        {(root.path() / "gone" / "b.grd").string(), true},  // a vanished one still is
        {"\\\\?\\Volume{0a1b2c3d-0000-0000-0000-000000000000}", false},
        {"\\??\\C:\\x.grd", false},
        {"//server/share/a.grd", false},
        {"/dev/sdb1", false},
        {"/dev/null", false},
        {"a.g", false},
        {"relative/a.grd", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsWatchableImage(c.path), c.watched) << c.path;
    // The listed filesystem type magics count as network filesystems; the three in the next loop
    // do not.
    for (long magic : {0x6969L, 0x517BL, 0xFF534D42L, 0xFE534D42L, 0x01021997L})
        EXPECT_TRUE(IsNetworkFileSystem(magic));
    for (long magic : {0xEF53L, 0x01021994L, 0x65735546L})
        EXPECT_FALSE(IsNetworkFileSystem(magic));  // ext4, tmpfs, FUSE
}

TEST(Watchers, ExecutableGoneRunsItsScriptAndClosesOnce) {
    testing::CoreApplication();
    test::ScopedStateRoot root;
    testing::LogCapture log;
    // The executable sits alone in bin so that a neighbour file can be created beside it as a
    // change that must not count.
    const fs::path executable = root.path() / "bin" / "cvhub";
    fs::create_directories(executable.parent_path());
    std::ofstream(executable) << "x";
    std::atomic<int> closes{0};
    // The callback only counts calls; the counter is atomic because the callback may run on the
    // watcher's thread while the test thread reads it.
    CCheckerMainEXE watcher(executable, root.path(), [&] { ++closes; });
    watcher.Start();
    ASSERT_TRUE(testing::SpinUntil([&] { return log.Contains("CCheckerMainEXE::ThreadProc started"); }));
    std::ofstream(executable.parent_path() / "neighbour") << "y";  // a change beside it: still there
    // Renaming the executable away is what must trigger the close callback, exactly once even
    // after Stop.
    fs::rename(executable, executable.parent_path() / "cvhub.old");
    ASSERT_TRUE(testing::SpinUntil([&] { return closes == 1; }));
    watcher.Stop();
    EXPECT_EQ(closes, 1);
    // The log must show the thread starting, a failed open, the LostEXE.ils script before and
    // after its run, and the thread ending.
    for (const char* line : {"CCheckerMainEXE::Start: thread successfully started", "failed to open",
                             "CCheckerMainEXE: about to run LostEXE.ils", "CCheckerMainEXE: after run LostEXE.ils",
                             "CCheckerMainEXE::ThreadProc is going to terminate"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
}

// A gone image is told once. Where the machine asks for it, its disk is
// dismounted softly, then by force; otherwise the disk stays.
TEST(Watchers, AGoneImageIsToldAndItsDiskDismountedWhereAsked) {
    testing::CoreApplication();
    // Runs the same scenario twice: with dismount true the lost image's disk must be dismounted,
    // and with false it stays mounted and the callback is told false.
    for (const bool dismount : {true, false}) {
        SCOPED_TRACE(dismount);
        test::ScopedStateRoot root;
        testing::LogCapture log;
        const fs::path kept = root.path() / "images" / "kept.grd";
        const fs::path lost = root.path() / "images" / "lost.grd";
        fs::create_directories(kept.parent_path());
        std::ofstream(kept) << "x";
        std::ofstream(lost) << "x";
        // Slot 8 keeps its image and slot 9's image is removed later. Slot 30 is backed by a
        // device, which is never watched and so must never be reported. Slot 9 is also marked in
        // use.
        auto drives = std::make_shared<testing::FakeDrives>();
        drives->Mount(8, "K:", kept.string());
        drives->Mount(9, "L:", lost.string());
        drives->Mount(30, "/home/ann/part", "/dev/sdb1");
        drives->inUse[9] = true;
        std::mutex lock;
        // The callback runs off the test thread, so told is guarded by lock and its size is read
        // through toldCount.
        std::vector<std::pair<std::string, bool>> told;
        const auto toldCount = [&] {
            std::lock_guard<std::mutex> guard(lock);
            return told.size();
        };
        CDismountUnavailableImages watcher(drives, root.path(), dismount,
                                           [&](const std::string& image, bool dismounted) {
                                               std::lock_guard<std::mutex> guard(lock);
                                               told.emplace_back(image, dismounted);
                                           });
        watcher.Start();
        ASSERT_TRUE(testing::SpinUntil([&] { return log.Contains("CDismountUnavailableImages::ThreadProc started"); }));
        fs::remove(lost);
        ASSERT_TRUE(testing::SpinUntil([&] { return toldCount() >= 1; }));
        // More changes beside it and more passes of the watcher tell nothing new.
        std::ofstream(kept.parent_path() / "neighbour") << "y";
        // Sleeping 2.5 s lets the watcher make further passes after the first report, so a
        // repeated report or an extra dismount call would show in the checks below.
        std::this_thread::sleep_for(2500ms);
        watcher.Stop();
        EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{lost.string(), dismount}}));
        // With dismount, slot 9 gets a soft dismount and then a forced one; without it, no call
        // reaches the drives.
        EXPECT_EQ(drives->Calls(),
                  dismount ? (std::vector<std::string>{"soft 9", "force 9"}) : std::vector<std::string>{});
        EXPECT_EQ(log.Contains("CDismountUnavailableImages::ThreadProc dismounting " + lost.string()), dismount);
        EXPECT_EQ(log.Contains("CDismountUnavailableImages::ThreadProc: Unmount returned 0"), dismount);
        EXPECT_EQ(log.Contains("the image " + lost.string() + " is gone, its disk stays mounted"), !dismount);
        EXPECT_TRUE(log.Contains("CDismountUnavailableImages::ThreadProc is going to terminate"));
    }
}

}  // namespace
}  // namespace cv::hub

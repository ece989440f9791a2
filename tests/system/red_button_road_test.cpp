// The token-removal watcher on the installed road: the driver host and the
// mount service run as root, SoftHSM2 sits behind the PKCS #11 plug-in and
// the tests' shim (hiding a serial pulls that key out), and the watcher runs
// as the user with a stand-in login manager on a private system bus. Another
// user's disk is mounted all along and stays. Needs root, FUSE, loop
// devices, mkfs.fat, fusefat, SoftHSM2, dbus-daemon and nss_wrapper.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>

#include "client/drives/virtual_driver.h"
#include "cvhub/automount/automount_list.h"
#include "cvhub/dialogs/progress_dialog.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mount/mount_dialog.h"
#include "cvhub/redbutton/desktop_red_button.h"
#include "cvhub/redbutton/red_button.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/fake_login_manager.h"
#include "platform/volumes/drive_letters.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/mount_dialog_road.h"
#include "tests/system/text_files.h"
#include "volume/settings/settings_store.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;
using volume::VirtualDriver;

constexpr const char* kObject = "Ikey1";
constexpr const char* kOthersPassword = "others-password";
constexpr int kSeconds = 60;
constexpr const char* kNssWrapper = "/usr/lib/x86_64-linux-gnu/libnss_wrapper.so";
constexpr const char* kWatchWaits = "CRedButton::RedBtnThread(): start waiting";

class RedButtonRoadTest : public MountDialogTokenRoadTest {
protected:
    void SetUp() override {
        MountDialogTokenRoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (hub::testing::FindProgram("dbus-daemon").empty() || !fs::exists(kNssWrapper)) {
            GTEST_SKIP() << "dbus-daemon or nss_wrapper (package libnss-wrapper) is missing";
        }
        second_ = softhsm_->CreateToken("second");
        ASSERT_FALSE(second_.empty());
        // The key shows as "TokA"; the second token is not plugged in.
        Shim({"hide " + second_});
        ASSERT_EQ(As(0, [] { return ChooseTokenPluginInKeyManager(); }), 0u);
        HandTokenToUser();

        std::string key(64, '\0');
        for (size_t i = 0; i < key.size(); ++i) key[i] = char(i * 29 + 3);
        ASSERT_EQ(StoreObject(kObject, key), 0u);
        image_ = NewImage(home_ / "key.grd", "", "", kObject);
        // A file on the disk, for the user to hold open.
        ASSERT_EQ(AsUser([&]() -> uint32_t {
                      volume::testing::RecordingBoxes boxes;
                      TokenUser tokenUser;
                      if (MountThroughDialog({image_.string(), "X:", "", "", "key1"}) != hub::kMountDialogMounted) {
                          return 1;
                      }
                      if (!WriteText(DriveFolder('X') / "open.txt", "held open")) return 2;
                      return uint32_t(VirtualDriver().UnmountMountPoint("X:", false));
                  }),
                  0u);

        others_ = NewImage(home_ / "others.grd", kOthersPassword, "");
        ASSERT_EQ(::chown(others_.c_str(), kRoadOther, kRoadOther), 0);
        ASSERT_EQ(As(kRoadOther,
                     [&]() -> uint32_t {
                         volume::testing::RecordingBoxes boxes;
                         return MountThroughDialog({others_.string(), "W:", kOthersPassword, ""}) ==
                                        hub::kMountDialogMounted
                                    ? 0
                                    : 1;
                     }),
                  0u);
    }
    void TearDown() override {
        if (!IsSkipped() && programs_.started()) {
            EXPECT_EQ(As(kRoadOther, [&] { return VirtualDriver().IsImageMounted(others_.c_str()) ? 0u : 1u; }), 0u)
                << "another user's disk went";
        }
        MountDialogTokenRoadTest::TearDown();
    }

    // The shim's lines besides the one that names the key "TokA".
    void Shim(std::vector<std::string> lines) const {
        lines.push_back("serial " + serial_ + " TokA");
        shim_->Set(lines);
    }
    std::vector<std::string> KeyOnly() const { return {"hide " + second_}; }
    std::vector<std::string> NoToken() const { return {"hide " + serial_, "hide " + second_}; }

    // The watch thread's waits so far, from the user's program log: it waits
    // again once it has handled a change.
    size_t WatchWaits() const {
        const std::string log = Text(root_.path() / "logs" / (std::to_string(kRoadUser) + ".log"));
        size_t waits = 0;
        for (size_t at = log.find(kWatchWaits); at != std::string::npos; at = log.find(kWatchWaits, at + 1)) ++waits;
        return waits;
    }
    // Steers the shim, then runs the event loop until the watcher has handled
    // the change; false when it did not within a minute.
    bool Change(const std::vector<std::string>& lines) const {
        const size_t before = WatchWaits();
        Shim(lines);
        return hub::testing::SpinUntil([&] { return WatchWaits() > before; }, kSeconds);
    }

    // Root asks for the red button with its lock and countdown and lists the
    // key's image to mount read-only at Y:.
    void Configure(uint32_t countdownSeconds) const {
        ASSERT_EQ(As(0,
                     [&]() -> uint32_t {
                         hub::AutoMountList list;
                         list.Load();
                         hub::AutoMountEntry entry;
                         entry.File = image_.string();
                         entry.MountPointName = "Y:";
                         entry.Flags = hub::kAutoMountReadOnly;
                         if (!entry.SetCheckParamText(std::string("TokA:") + kObject)) return 1;
                         list.Add(entry);
                         if (volume::SetLockScreen(true) || volume::SetRedBtn(true) != 0 ||
                             volume::SetRedBtnTime(countdownSeconds) != 0) {
                             return 2;
                         }
                         return list.Save();
                     }),
                  0u);
    }

    // Names this process's user (and group) to the programs it starts
    // through nss_wrapper (the tests' users have no passwd entry, and the
    // bus wants them named); whether it could.
    bool NameUser() const {
        const fs::path passwd = home_ / "passwd", group = home_ / "group";
        if (!WriteText(passwd, "roaduser:x:" + std::to_string(kRoadUser) + ":" + std::to_string(kRoadUser) +
                                   ":road user:" + home_.string() + ":/bin/false\n") ||
            !WriteText(group, "roaduser:x:" + std::to_string(kRoadUser) + ":\n")) {
            return false;
        }
        ::setenv("LD_PRELOAD", kNssWrapper, 1);
        ::setenv("NSS_WRAPPER_PASSWD", passwd.c_str(), 1);
        ::setenv("NSS_WRAPPER_GROUP", group.c_str(), 1);
        return true;
    }

    // body() as the user while the watcher watches, from the tokens `lines`
    // show; 0, else the step that failed.
    uint32_t Watching(const std::vector<std::string>& lines,
                      const std::function<uint32_t(hub::CRedButton&, hub::testing::FakeLoginManager&)>& body) const {
        Shim(lines);
        return AsUser([&]() -> uint32_t {
            EnsureApplication();
            if (!NameUser()) return 90;
            hub::testing::FakeLoginManager logind;
            if (!logind.ready()) return 91;
            volume::testing::RecordingBoxes boxes;
            TokenUser tokenUser;
            hub::CRedButton watcher(hub::DesktopRedButtonServices(hub::MakeFacadeDrives()));
            watcher.UpdateState();
            // Its first list taken, and the token layer's first poll with it.
            if (!hub::testing::SpinUntil([&] { return WatchWaits() > 0; }, kSeconds)) return 92;
            const auto polled = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
            hub::testing::SpinUntil([&] { return std::chrono::steady_clock::now() > polled; });
            const uint32_t result = body(watcher, logind);
            watcher.Stop();
            return result;
        });
    }

    std::string second_;
    fs::path image_, others_;
};

TEST_F(RedButtonRoadTest, InsertingTheKeyMountsItsImageReadOnly) {
    Configure(3);
    const uint32_t outcome = Watching(NoToken(), [&](hub::CRedButton& watcher, hub::testing::FakeLoginManager& logind) {
        // Two tokens at once: none is the key, nothing is mounted.
        if (!Change({})) return 10u;
        if (watcher.connected() || VirtualDriver().IsImageMounted(image_.c_str())) return 11u;
        if (!Change(NoToken())) return 12u;

        // The key alone: its entry's image comes up read-only at Y:.
        if (!Change(KeyOnly())) return 20u;
        if (!VirtualDriver().IsImageMounted(image_.c_str()) || !watcher.connected()) return 21u;
        if (Text(DriveFolder('Y') / "open.txt") != "held open") return 22u;
        if (WriteText(DriveFolder('Y') / "new.txt", "refused")) return 23u;

        // A second token beside it changes nothing.
        if (!Change({})) return 30u;
        if (!Change(KeyOnly())) return 31u;
        if (logind.locks() != 0 || !watcher.connected() || !VirtualDriver().IsImageMounted(image_.c_str())) {
            return 32u;
        }
        return 0u;
    });
    EXPECT_EQ(outcome, 0u) << programs_.ProgramLogs();
}

// Whether the watcher's countdown is on the screen.
bool CountdownShown() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->findChild<QWidget*>(QString::number(hub::CRedBtnDlg::kBar)) != nullptr) {
            return true;
        }
    }
    return false;
}

TEST_F(RedButtonRoadTest, PullingTheKeyLocksAndForcesTheBusyDiskOffAfterTheCountdown) {
    Configure(3);
    const uint32_t outcome = Watching(KeyOnly(), [&](hub::CRedButton& watcher, hub::testing::FakeLoginManager& logind) {
        if (!watcher.connected()) return 10u;
        if (MountThroughDialog({image_.string(), "Y:", "", "", "key1"}) != hub::kMountDialogMounted) return 11u;
        // A file open on the disk: the soft dismount is refused.
        const int held = ::open((DriveFolder('Y') / "open.txt").c_str(), O_RDONLY | O_CLOEXEC);
        if (held < 0) return 12u;

        // The countdown runs its own loop: a timer sees it from inside.
        bool countdown = false;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] { countdown = countdown || CountdownShown(); });
        look.start(20);
        Shim(NoToken());
        const bool dismounted =
            hub::testing::SpinUntil([&] { return !VirtualDriver().IsImageMounted(image_.c_str()); }, kSeconds);
        look.stop();
        ::close(held);
        if (!dismounted) return 20u;
        if (!countdown) return 21u;
        if (logind.locks() != 1) return 22u;
        if (watcher.connected()) return 23u;
        return 0u;
    });
    EXPECT_EQ(outcome, 0u) << programs_.ProgramLogs();
}

}  // namespace
}  // namespace cv::system_test

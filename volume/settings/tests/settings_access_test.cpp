// Machine options belong to root: every user reads them as stored, and a
// setter run by another user changes nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/win32_errors.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/key_path_settings.h"
#include "volume/settings/permanent_info.h"
#include "volume/settings/settings_store.h"
#include "tests/support/settings_fixture.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::SettingsTest;

// Used as both the user and group id of the other account.
constexpr uid_t kUser = 65534;

class SettingsAccessTest : public SettingsTest {
protected:
    void SetUp() override {
        // Switching to another user needs root, so without it the fixture is skipped before SetUp.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
        SettingsTest::SetUp();
    }

    // Runs the checks as another user with a config folder of its own; the
    // indexes of the checks that failed.
    std::vector<int> RunAsUser(const std::vector<std::function<bool()>>& checks) {
        // The child writes its user hive below XDG_CONFIG_HOME, so the folder must belong to the
        // user it switches to.
        const fs::path config = root() / "user-config";
        fs::create_directories(config);
        EXPECT_EQ(::chown(config.c_str(), kUser, kUser), 0);
        int pipe[2];
        // The pipe carries one byte per check from the child: 1 for pass, 0 for fail.
        EXPECT_EQ(::pipe(pipe), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(pipe[0]);
            ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            // The group ids are dropped before the user id, because once the user id is
            // unprivileged the group can no longer be changed. A failure exits with 90, which the
            // parent sees as a non-zero status.
            if (::setresgid(kUser, kUser, kUser) != 0 || ::setresuid(kUser, kUser, kUser) != 0) _exit(90);
            for (int i = 0; i < int(checks.size()); ++i) {
                const char ok = checks[i]() ? 1 : 0;
                if (::write(pipe[1], &ok, 1) != 1) _exit(91);
            }
            // _exit skips atexit handlers and stdio flushes inherited from the test process.
            _exit(0);
        }
        ::close(pipe[1]);
        std::vector<int> failed;
        char ok = 0;
        int index = 0;
        // read returns 0 once the child exits and the last write end closes; index counts the
        // answers received.
        while (::read(pipe[0], &ok, 1) == 1) {
            if (!ok) failed.push_back(index);
            ++index;
        }
        ::close(pipe[0]);
        int status = 0;
        EXPECT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        // Fewer answers than checks means the child stopped early.
        EXPECT_EQ(index, int(checks.size()));
        return failed;
    }
};

TEST_F(SettingsAccessTest, OtherUsersReadMachineOptionsButCannotChangeThem) {
    // Root stores the machine options first; the child must see exactly these values.
    StoreMachine("Timeout", 5);
    StoreMachine("RedBtn", 1);
    StoreMachine("LockScreen", 1);
    StoreMachine("FalseDestroy", 1);
    StoreMachine("RedBtnTime", 11);
    ASSERT_EQ(SetPermanentState(true, *PackPermanentInfo(false, "X:", 1, 0, "/img/one.grd", "", "")), 0u);
    CvtDeviceInfo device{};
    std::strcpy(device.fileName, "pkcs11.so");
    ASSERT_EQ(SetKeyPathSettings(&device, "/m.so", 6), 0u);

    const auto failed = RunAsUser({
        [] { return GetTimeout() == 5; },
        [] { return GetRedBtn(); },
        [] { return GetLockScreen(); },
        [] { return GetFalseDestroy(); },
        [] { return GetRedBtnTime() == 10; },
        [] { return IsPermanentImage("/img/one.grd"); },
        [] { return SetTimeout(7) == win32::kAccessDenied; },
        [] { return SetLockScreen(false); },  // true: the write failed
        [] { return SetRedBtnTime(1) == win32::kAccessDenied; },
        [] {
            const auto other = PackPermanentInfo(false, "Y:", 1, 0, "/img/two.grd", "", "");
            // Adding an image is denied, but removing an unlisted one succeeds, since there is
            // nothing to write.
            return SetPermanentState(true, *other) == win32::kAccessDenied &&
                   SetPermanentState(false, *other) == win32::kSuccess;
        },
        [] {
            // The token plug-in is the machine's: read, never changed.
            CvtDeviceInfo other{};
            std::strcpy(other.fileName, "cvslotk.so");
            std::string plugin;
            std::vector<uint8_t> settings;
            return SetKeyPathSettings(&other, "x", 2) == win32::kAccessDenied &&
                   SetKeyPathSettings(nullptr, nullptr, 0) == win32::kAccessDenied &&
                   GetKeyPathSettings(&plugin, &settings) && plugin == "pkcs11.so" && settings.size() == 6;
        },
        [] { return SetFolderRedirected(2, true) == win32::kSuccess && IsFolderRedirected(2); },
        [] {
            KeyModeSetting setting;
            setting.Build(kKeyModePassword, nullptr, nullptr);
            // The key mode default is also per user, so saving and loading it succeed.
            return setting.SaveAsDefault() == win32::kSuccess && setting.LoadDefault();
        },
    });
    EXPECT_TRUE(failed.empty()) << "first failed check: " << (failed.empty() ? -1 : failed.front());
    // Back as root, none of the child's setters changed a machine value.
    EXPECT_EQ(GetTimeout(), 5u);
    EXPECT_TRUE(GetLockScreen());
    EXPECT_EQ(GetRedBtnTime(), 10u);
    EXPECT_FALSE(IsPermanentImage("/img/two.grd"));
    EXPECT_TRUE(IsPermanentImage("/img/one.grd"));
}

TEST_F(SettingsAccessTest, AUserKeepsHisAnswerAboutTheFirstTimeWizardInHisOwnHive) {
    const auto failed = RunAsUser({
        [] { return GetRunFirstTimeWizard(); },
        [] { return SetRunFirstTimeWizard(1) == win32::kSuccess && !GetRunFirstTimeWizard(); },
        [] { return SetRunFirstTimeWizard(0) == win32::kSuccess && GetRunFirstTimeWizard(); },
        [] { return SetRunFirstTimeWizard(1) == win32::kSuccess; },
    });
    EXPECT_TRUE(failed.empty()) << "first failed check: " << (failed.empty() ? -1 : failed.front());
    // The user's SetRunFirstTimeWizard(1) went to his own hive, not the machine's.
    EXPECT_FALSE(Stored(Hive::LocalMachine, kMainKey, "RunFirstTimeWizard").has_value());
    EXPECT_TRUE(GetRunFirstTimeWizard()) << "another user's answer is his own";

    // The machine's answer holds for every user.
    StoreMachine("RunFirstTimeWizard", 1);
    // Once the machine hive says 1, the wizard is off for the other user too, even though his own
    // hive says 0 from the last check.
    EXPECT_TRUE(RunAsUser({[] { return !GetRunFirstTimeWizard(); }}).empty());
}

}  // namespace
}  // namespace cv::volume

// The temporary-disk page of the options end to end, as a standard user would
// use it: the page switches a new 64 MB disk on at T: (the enrolment tool
// asked for) and writes the user's own session-start entry; the entry run as
// the desktop runs it mounts the disk with the folders on it, except at a
// session start with Left Shift held down; switching the page off runs
// cvscratch, which brings the folders home again, and removes the entry. The
// driver host and the mount service run as root.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cvhub/options/general_options.h"
#include "cvhub/testing/virtual_display.h"
#include "cvhub/options/page_factories.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/mountmgr/mount_table.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/support/recording_boxes.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/scratch_run.h"
#include "tests/system/user_programs.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 61441, kOther = 61442;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs the installation's cvscratch as the session would (no display) and
// waits; the enrolment tool is only noted, as it needs the user's token.
bool RunInstalledProgram(const std::vector<std::string>& argv, std::vector<std::string>& asked) {
    asked.push_back(argv[0]);
    if (argv[0] != "cvscratch") return true;
    const std::string program = cv::testing::DistDir() + "/cvscratch";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("QT_QPA_PLATFORM");
        ::execl(program.c_str(), "cvscratch", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The page as the user in the session: `use` sets its controls, then Apply.
// 0 when Apply took the page, the programs asked for were `expected` and
// the boxes shown `boxTexts`.
uint32_t OnTempDiskPage(const fs::path& home, const std::function<void(QWidget* form)>& use,
                        const std::vector<std::string>& expected, const std::vector<std::string>& boxTexts) {
    ScratchUserEnvironment(home);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "options-road";
    static char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    volume::testing::RecordingBoxes boxes;
    std::vector<std::string> asked;
    hub::OptionsServices services;
    services.runProgram = [&](const std::vector<std::string>& program) { return RunInstalledProgram(program, asked); };
    services.programFolder = cv::testing::DistDir();
    hub::GeneralOptions options(services);
    const std::unique_ptr<hub::OptionsPage> page = hub::MakeTempDiskPage(options, nullptr);
    QWidget* form = page->findChild<QWidget*>(dialogs::IdName(247));
    if (form == nullptr) return 1;
    use(form);
    if (!page->Apply()) return 2;
    if (asked != expected) return 3;
    return boxes.Texts() == boxTexts ? 0 : 4;
}

// Presses or releases Left Shift on the display, as the user's hand does.
int Xdotool(const std::string& display, const char* action) {
    return RunProgram({"env", "DISPLAY=" + display, "xdotool", action, "Shift_L"});
}

bool IsMountedOnT() {
    const auto table = ReadMountTable();
    return std::any_of(table.begin(), table.end(), [](const auto& m) { return m.mount_point == LetterFolder('T'); });
}

template <typename Control>
Control* At(QWidget* form, int id) {
    return qobject_cast<Control*>(dialogs::ControlById(form, id));
}

class OptionsTempDiskTest : public UserProgramsTest<kUser, kOther> {
protected:
    void SetUp() override {
        UserProgramsTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (!fs::exists(cv::testing::DistDir() + "/cvscratch")) GTEST_SKIP() << "cvscratch is not built";
        cv::test::MakeRuntimeFolder(kUser);
        reg::Key logging;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        ASSERT_EQ(logging.SetString("Temp handler", scratchLog().string()), 0u);
        home_ = programs_.home();
        ASSERT_EQ(As(kUser,
                     [this]() -> uint32_t {
                         fs::create_directories(home_ / ".cache");
                         std::ofstream(home_ / ".cache/old.txt") << "old cache";
                         return 0;
                     }),
                  0u);
    }
    fs::path image() const { return home_ / "scratch.grd"; }
    fs::path scratchLog() const { return root_.path() / "logs" / "scratch.log"; }

    fs::path home_;
};

TEST_F(OptionsTempDiskTest, ThePageSwitchesANewDiskOnAndOffAndCvscratchFollows) {
    const fs::path image = this->image();
    ASSERT_EQ(As(kUser,
                 [&] {
                     return OnTempDiskPage(
                         home_,
                         [&](QWidget* form) {
                             At<QAbstractButton>(form, 1237)->click();
                             At<QAbstractButton>(form, 1238)->click();
                             At<QLineEdit>(form, 1241)->setText("64");
                             At<QLineEdit>(form, 1242)->setText(QString::fromStdString(image.string()));
                             At<QLineEdit>(form, 3060)->setText("T:");
                             auto* folders = At<QListWidget>(form, 1130);
                             for (int row = 0; row < folders->count(); ++row) {
                                 folders->item(row)->setCheckState(Qt::Checked);
                             }
                         },
                         {"Gatemere"},
                         // Nothing of it is another's to allow: no box.
                         {});
                 }),
              0u)
        << Logs();
    const fs::path entry = home_ / ".config/autostart/cvscratch.desktop";
    ASSERT_EQ(DesktopEntryCommand(entry), (std::vector<std::string>{cv::testing::DistDir() + "/cvscratch", "/AUTORUN"}))
        << Text(entry);
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     ScratchUserEnvironment(home_);
                     if (!volume::GetTemp() || volume::GetTempSize() != 64) return 1;
                     if (volume::GetTempDriveFolder() != "T:" || volume::GetTempFileName() != image.string()) return 2;
                     std::error_code ec;
                     return fs::file_size(image, ec) == uintmax_t(64) << 20 ? 0 : 3;
                 }),
              0u);

    // A session started with Left Shift held down: no disk this time.
    {
        hub::testing::VirtualDisplay display;
        if (display.display().empty() || hub::testing::FindProgram("xdotool").empty()) {
            GTEST_SKIP() << "needs Xvfb and xdotool";
        }
        ASSERT_EQ(Xdotool(display.display(), "keydown"), 0);
        const uint32_t skipped = RunSessionStartAs(programs_, kUser, home_, display.display());
        ASSERT_EQ(Xdotool(display.display(), "keyup"), 0);
        ASSERT_EQ(skipped, 0u) << Logs();
        EXPECT_NE(Text(scratchLog()).find("Left Shift is held: no temporary disk for this session"), std::string::npos)
            << Text(scratchLog());
        EXPECT_TRUE(fs::is_directory(fs::symlink_status(home_ / ".cache")));
        EXPECT_FALSE(IsMountedOnT());

        // The next one, the key up: the disk is made and mounted at T:.
        ASSERT_EQ(RunSessionStartAs(programs_, kUser, home_, display.display()), 0u) << Logs();
    }
    EXPECT_TRUE(IsMountedOnT());
    EXPECT_EQ(fs::read_symlink(home_ / ".cache"), LetterFolder('T') / "Temporary Internet Files");

    // Switched off: the enrolment tool, then cvscratch, which brings the folders home.
    ASSERT_EQ(As(kUser,
                 [&] {
                     return OnTempDiskPage(home_, [](QWidget* form) { At<QAbstractButton>(form, 1237)->click(); },
                                           {"Gatemere", "cvscratch"}, {});
                 }),
              0u)
        << Logs();
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(home_ / ".cache")));
    EXPECT_EQ(Text(home_ / ".cache/old.txt"), "old cache");
    EXPECT_FALSE(fs::exists(entry)) << "no session start for a disk that is off";
    ASSERT_EQ(As(kUser, [] { return Dismount('T', true); }), 0u);
}

}  // namespace
}  // namespace cv::system_test

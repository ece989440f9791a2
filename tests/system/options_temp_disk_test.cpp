// The temporary-disk page of the options end to end, as a user would use it:
// the page switches a new 64 MB disk on at T: (the enrolment tool asked for),
// cvscratch started as the session starts it mounts the disk with the
// folders on it, and switching the page off runs cvscratch, which brings
// the folders home again. The driver host and the mount service run as root.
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
#include "cvhub/options/page_factories.h"
#include "platform/dialogs/dialog_template.h"
#include "platform/mountmgr/mount_table.h"
#include "tests/support/recording_boxes.h"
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
    hub::GeneralOptions options(services);
    const std::unique_ptr<hub::OptionsPage> page = hub::MakeTempDiskPage(options, nullptr);
    QWidget* form = page->findChild<QWidget*>(dialogs::IdName(247));
    if (form == nullptr) return 1;
    use(form);
    if (!page->Apply()) return 2;
    if (asked != expected) return 3;
    return boxes.Texts() == boxTexts ? 0 : 4;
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
                         // Start at logon for every user is root's to switch on.
                         {"STR_CANT_WRITE_REGISTRY"});
                 }),
              0u)
        << Logs();
    ASSERT_EQ(As(kUser,
                 [&]() -> uint32_t {
                     ScratchUserEnvironment(home_);
                     if (!volume::GetTemp() || volume::GetTempSize() != 64) return 1;
                     if (volume::GetTempDriveFolder() != "T:" || volume::GetTempFileName() != image.string()) return 2;
                     std::error_code ec;
                     return fs::file_size(image, ec) == uintmax_t(64) << 20 ? 0 : 3;
                 }),
              0u);

    // The session starts cvscratch: the disk is made and mounted at T:.
    ASSERT_EQ(RunScratchAs(programs_, kUser, home_, [] {}), 0u) << Logs();
    const auto table = ReadMountTable();
    EXPECT_TRUE(
        std::any_of(table.begin(), table.end(), [](const auto& m) { return m.mount_point == LetterFolder('T'); }));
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
    ASSERT_EQ(As(kUser, [] { return Dismount('T', true); }), 0u);
}

}  // namespace
}  // namespace cv::system_test

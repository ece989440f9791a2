// The main job of the README as a new user does it: scripts/run.sh through
// sudo for a standard desktop user, then only the program's own windows,
// keys typed as the user types them: the first-time wizard creates a
// 32 MiB image with its proposed algorithms and random fill, the new disk
// takes a file through its folder, is dismounted, mounted again with its
// password, and gives the file back; the image uses the strong algorithms.
// Needs root, FUSE, loop devices, Xvfb, a tray host and xdotool; every wait
// is bounded, and screenshots of each step go to build/tests/screenshots.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/system_requirements.h"
#include "tests/hub/hub_session.h"
#include "tests/system/child_process.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/run_script.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::hub_test {
namespace {

namespace fs = std::filesystem;

// The desktop user: a standard user every Debian system has.
constexpr const char* kUser = "nobody";
constexpr uid_t kUserId = 65534;
constexpr const char* kPassword = "road password 1";
constexpr const char* kText = "A file the user copied onto the new disk.\n";
constexpr int kWindowSeconds = 120;
// Wider than the tray icon, which has the product's name as its title too.
constexpr int kMinDialogWidth = 100;
// Creating and filling 32 MiB on a loaded machine.
constexpr int kCreationSeconds = 300;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A command run as the user in the session (the tools a user's desktop runs).
std::vector<std::string> AsUser(const std::string& display, std::vector<std::string> command) {
    const std::string id = std::to_string(kUserId);
    std::vector<std::string> line = {"timeout",
                                     "-k",
                                     "5",
                                     "120",
                                     "setpriv",
                                     "--reuid=" + id,
                                     "--regid=" + id,
                                     "--clear-groups",
                                     "env",
                                     "-i",
                                     "PATH=/usr/bin:/bin",
                                     "DISPLAY=" + display,
                                     "CRYVANE_ROOT=" + std::string(std::getenv("CRYVANE_ROOT"))};
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

// The letter of the one disk in the driver's map (0: none or several).
char MountedLetter() {
    const uint64_t map = system_test::MountMap();
    for (int slot = 0; slot < 24; ++slot) {
        if (map == (uint64_t{1} << slot)) return char('C' + slot);
    }
    return 0;
}

class MainJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "run.sh is run as root";
        if (const std::string missing = test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        if (fs::path(cv::testing::DistDir()) != fs::path(cv::testing::SourceDir()) / "build/dist") {
            GTEST_SKIP() << "run.sh starts the programs of build/dist, not of this build";
        }
        // The services as run.sh registers them, not as other tests do.
        session_ = std::make_unique<HubSession>(HubSession::Services::kLeftToTheTest);
        if (!session_->missing().empty()) GTEST_SKIP() << session_->missing();
        fs::permissions(session_->root(), fs::perms(0755));
        // The user's logs, written by the user.
        for (const char* log : {"cvhub.log", "user.log"}) {
            const std::ofstream created{session_->root() / log};
            fs::permissions(session_->root() / log, fs::perms(0666));
        }
        // A machine where the program never ran: its first start welcomes.
        volume::SetRunFirstTimeWizard(0);
        // The user's own folder for images.
        images_ = session_->root() / "images";
        fs::create_directories(images_);
        ASSERT_EQ(::chown(images_.c_str(), kUserId, kUserId), 0);
        started_ = true;
    }
    void TearDown() override {
        if (hub_ > 0) ::kill(hub_, SIGTERM);
        if (started_) system_test::StopScriptServices();
    }

    // Screenshot names without blanks.
    static std::string ShotName(std::string step) {
        std::replace(step.begin(), step.end(), ' ', '-');
        return "main-job-" + step;
    }
    std::string Diagnosis(const std::string& step) const {
        const std::string shot = ShotName("failed-" + step);
        session_->Screenshot(shot);
        return "at " + step + " (screenshot " + shot + "); the program's log:\n" + session_->Log();
    }

    // Waits for the program's window of this title (a box or a dialog, not
    // the tray icon), gives it the keyboard, keeps a screenshot, and types
    // the keys (xdotool commands, one a row).
    ::testing::AssertionResult OnWindow(const std::string& title, const std::vector<std::vector<std::string>>& keys) {
        if (!session_->FocusWindow("^" + title + "$", kMinDialogWidth, kWindowSeconds)) {
            return ::testing::AssertionFailure() << "no window \"" << title << "\" " << Diagnosis(title);
        }
        session_->Screenshot(ShotName(title));
        for (const std::vector<std::string>& command : keys) {
            if (!session_->Xdotool(command)) return ::testing::AssertionFailure() << "xdotool failed on " << title;
        }
        return ::testing::AssertionSuccess();
    }

    // Waits until the driver holds exactly one disk or none, as `mounted`
    // says; a creation the program logs as failed ends the wait at once.
    bool WaitForDisk(bool mounted, int seconds) const {
        for (int i = 0; i < seconds * 10; ++i) {
            if ((MountedLetter() != 0) == mounted) return true;
            if (session_->Count("Create failed") != 0) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Runs a program as the user; its exit code, its output in `output`.
    int RunAsUser(const std::vector<std::string>& command, std::string* output = nullptr) const {
        std::string errors;
        const int code = system_test::RunProgram(AsUser(session_->display(), command), output, &errors);
        if (output != nullptr) *output += errors;
        return code;
    }

    std::unique_ptr<HubSession> session_;
    fs::path images_;
    pid_t hub_ = 0;
    bool started_ = false;
};

TEST_F(MainJobTest, ANewUserCreatesMountsUsesAndDismountsADisk) {
    // sudo CRYVANE_ROOT=<root> scripts/run.sh
    const system_test::ScriptRun run = system_test::RunScript(kUser, session_->display());
    ASSERT_EQ(run.code, 0) << run.output;
    hub_ = system_test::LaunchedProcess(run.output);
    ASSERT_GT(hub_, 0) << run.output;

    // The first start's wizard, its proposals kept but for the file, the
    // size, random fill and the password.
    const fs::path image = images_ / "road.grd";
    ASSERT_TRUE(OnWindow("Welcome", {{"key", "Return"}}));
    ASSERT_TRUE(OnWindow("Image file", {{"key", "ctrl+a"}, {"type", image.string()}, {"key", "Return"}}));
    // From the size: the unit, the file system, "Variable size", "Fill with random data".
    ASSERT_TRUE(OnWindow("Size and file system",
                         {{"key", "ctrl+a"}, {"type", "32"}, {"key", "Tab", "Tab", "Tab", "Tab", "space"}}));
    session_->Screenshot("main-job-random-fill");
    ASSERT_TRUE(session_->Xdotool({"key", "Return"}));
    ASSERT_TRUE(OnWindow("Algorithms", {{"key", "Return"}}));
    ASSERT_TRUE(
        OnWindow("Key", {{"key", "Tab"}, {"type", kPassword}, {"key", "Tab"}, {"type", kPassword}, {"key", "Return"}}));
    ASSERT_TRUE(OnWindow("Summary", {{"key", "Return"}}));
    ASSERT_TRUE(WaitForDisk(true, kCreationSeconds)) << "the new disk was not mounted " << Diagnosis("creation");
    // "Back up the header now?": not now.
    ASSERT_TRUE(OnWindow("Cryvane", {{"key", "Escape"}}));
    const char letter = MountedLetter();
    EXPECT_GE(fs::file_size(image), uint64_t(32) << 20);
    EXPECT_EQ(session_->Count("SizeMode 2 "), 1u) << "created with random fill " << session_->Log();

    // A file copied in through the disk's folder by the user.
    const fs::path folder = system_test::LetterFolder(letter);
    const fs::path original = session_->root() / "original.txt";
    std::ofstream(original) << kText;
    fs::permissions(original, fs::perms(0644));
    std::string output;
    ASSERT_EQ(RunAsUser({"cp", original.string(), (folder / "copied.txt").string()}, &output), 0) << output;

    // Dismounted and mounted again through the program; the file is there.
    ASSERT_EQ(RunAsUser({cv::testing::DistDir() + "/cvhub", "/DISMOUNT", std::string(1, letter)}, &output), 0)
        << output;
    ASSERT_TRUE(WaitForDisk(false, kWindowSeconds)) << Diagnosis("dismount");
    // The image named on the command line: the mount dialog, the password typed.
    std::future<int> mounting = std::async(std::launch::async, [&] {
        std::string shown;
        return RunAsUser({cv::testing::DistDir() + "/cvhub", image.string()}, &shown);
    });
    ASSERT_TRUE(OnWindow("Mount an image", {{"type", kPassword}, {"key", "Return"}}));
    ASSERT_TRUE(WaitForDisk(true, kWindowSeconds)) << "not mounted again " << Diagnosis("mount");
    // The boxes the program shows after the mount are read and closed (the
    // question whether to open the disk's folder, and, where no program here
    // opens folders, the box that says so).
    for (int box = 0; box < 2 && mounting.wait_for(std::chrono::seconds(20)) != std::future_status::ready &&
                      session_->FocusWindow("^Cryvane$", kMinDialogWidth, 1);
         ++box) {
        session_->Screenshot(ShotName(box == 0 ? "mounted" : "mounted-folder"));
        session_->Xdotool({"key", "Return"});
    }
    EXPECT_EQ(mounting.get(), 0);
    EXPECT_EQ(Text(system_test::LetterFolder(MountedLetter()) / "copied.txt"), kText);

    // The algorithms the wizard proposed: the strong ones.
    const auto algorithms = system_test::ReadImageAlgorithms(image, kPassword);
    ASSERT_TRUE(algorithms.has_value()) << "the header does not open with the password";
    for (const system_test::AlgorithmName& cipher : {algorithms->key, algorithms->data}) {
        EXPECT_NE(cipher.name.find("AES"), std::string::npos) << cipher.name;
        EXPECT_EQ(cipher.bits, 256u) << cipher.name;
    }
    EXPECT_NE(algorithms->hash.name.find("SHA"), std::string::npos) << algorithms->hash.name;
    EXPECT_EQ(algorithms->hash.bits, 256u) << algorithms->hash.name;
}

}  // namespace
}  // namespace cv::hub_test

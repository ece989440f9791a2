// The user's private run folder at start: what the program finds, when it
// asks the driver host to make it, and what it tells the user.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "cvhub/startup/run_folder_check.h"
#include "cvhub/startup/startup_steps.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/as_user.h"
#include "tests/support/build_paths.h"
#include "tests/support/scoped_state_root.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 4711;  // no passwd entry: names are numbers

// What the check finds as kUser: its state, plus 10 for each time it asked
// the driver host (`host`: what the host does, whether it answered).
int CheckAsUser(const std::function<bool()>& host) {
    // Runs the check as kUser without a login. For example, a kMissing result after asking the
    // host once encodes as 2 + 10 = 12, and a kUsable result without asking encodes as 0.
    return cvdrv::testing::AsUserWithoutLogin(kUser, [&] {
        int asked = 0;
        const RunFolderCheck check = CheckRunFolder([&] {
            ++asked;
            return host();
        });
        return static_cast<int>(check.state) + 10 * asked;
    });
}

TEST(RunFolderCheck, MissingUnderAStateRootOfItsOwnTheDriverHostIsAskedToMakeIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the check as another user";
    test::ScopedStateRoot root;
    const fs::path users = root.path() / "run/user";
    const fs::path runtime = users / std::to_string(kUser);
    // Open to the user, so that a stand-in host of theirs can make the folder.
    fs::create_directories(users);
    ::chmod(root.path().c_str(), 0755);
    ::chmod((root.path() / "run").c_str(), 0755);
    ::chmod(users.c_str(), 01777);
    // makes creates the runtime folder 0700 and reports whether it could; answersOnly answers but
    // makes nothing; absent stands for a host that does not answer.
    const auto makes = [&] { return ::mkdir(runtime.c_str(), 0700) == 0; };
    const auto answersOnly = [] { return true; };
    const auto absent = [] { return false; };
    const struct {
        const char* what;
        std::function<void()> plant;
        std::function<bool()> host;
        RunFolderState state;
        int asked;
    } cases[] = {
        {"made by the login", [&] { test::MakeRuntimeFolder(kUser); }, absent, RunFolderState::kUsable, 0},
        {"made by the host", [] {}, makes, RunFolderState::kUsable, 1},
        {"no host to make it", [] {}, absent, RunFolderState::kServicesNotRunning, 1},
        {"the host made nothing", [] {}, answersOnly, RunFolderState::kMissing, 1},
        {"a link", [&] { fs::create_directory_symlink(root.path(), runtime); }, makes, RunFolderState::kRefused, 0},
    };
    // remove_all deletes a link itself, not the state root it points to, so each case starts with
    // no runtime folder. The link case is refused without asking the host, because something is
    // there.
    for (const auto& c : cases) {
        fs::remove_all(runtime);
        c.plant();
        EXPECT_EQ(CheckAsUser(c.host), static_cast<int>(c.state) + 10 * c.asked) << c.what;
    }
}

TEST(RunFolderCheck, UnderTheSystemsRootTheLoginMakesItAndNobodyIsAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the check as another user";
    ::unsetenv("CRYVANE_ROOT");
    ASSERT_FALSE(fs::exists("/run/user/" + std::to_string(kUser))) << "a login of uid 4711 on this machine";
    EXPECT_EQ(CheckAsUser([] { return true; }), static_cast<int>(RunFolderState::kMissing));
}

TEST(RunFolderCheck, TheMessageSaysWhatIsMissingAndHowToMakeIt) {
    volume::ProgramTextMap().Clear();
    LoadProgramTexts(cv::testing::DistDir());
    const fs::path folder = "/srv/try it/run/user/4711";
    const struct {
        RunFolderState state;
        std::vector<std::string> parts;
    } cases[] = {
        {RunFolderState::kUsable, {}},
        {RunFolderState::kServicesNotRunning, {"services do not run", "sudo scripts/run.sh"}},
        {RunFolderState::kMissing,
         {"Your private run folder /srv/try it/run/user/4711 is missing", "login manager",
          "sudo install -d -m 0700 -o 4711 -g 4712 '/srv/try it/run/user/4711'"}},
        {RunFolderState::kRefused, {"cannot use your private run folder /srv/try it/run/user/4711", "not a link"}},
    };
    for (const auto& c : cases) {
        // The group is passed as kUser + 1, so 4712 in the install command proves the gid argument
        // is used. The folder has a space, so it must come out single-quoted, and kUsable yields
        // an empty message.
        const std::string message = RunFolderMessage({c.state, win32::kFileNotFound, folder}, kUser, kUser + 1);
        EXPECT_EQ(message.empty(), c.parts.empty()) << message;
        for (const std::string& part : c.parts) EXPECT_NE(message.find(part), std::string::npos) << message;
    }
    volume::ProgramTextMap().Clear();
}

}  // namespace
}  // namespace cv::hub

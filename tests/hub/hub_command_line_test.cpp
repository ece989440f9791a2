// The management program's command line as a user meets it in a terminal:
// "--help" prints the usage, a one-shot switch that cannot be carried out
// says why on stderr and ends with a failure, and a standard user starting
// the program before the services ever ran is told to start them and how.
// Runs the built program under a state root of its own, each run bounded.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/support/build_paths.h"

namespace cv::hub_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kStandardUser = 61071;

struct HubRun {
    int code = -1;
    std::string output;
    std::string errors;
};

class HubCommandLineTest : public ::testing::Test {
protected:
    void SetUp() override { fs::permissions(root_.path(), fs::perms(0755)); }

    // cvhub with the arguments, in a clean environment holding only the
    // state root (no display unless `display`), as `uid` (0: this user).
    HubRun Hub(const std::vector<std::string>& arguments, bool display = false, uid_t uid = 0) {
        const fs::path home = root_.path() / ("home-" + std::to_string(uid));
        fs::create_directories(home);
        if (::chown(home.c_str(), uid, uid) != 0 && uid != 0) ADD_FAILURE() << "cannot give " << home << " away";
        std::vector<std::string> command = {"timeout", "-k", "5", "60"};
        if (uid != 0) {
            command.insert(command.end(), {"setpriv", "--reuid=" + std::to_string(uid),
                                           "--regid=" + std::to_string(uid), "--clear-groups"});
        }
        command.insert(command.end(),
                       {"env", "-i", "PATH=/usr/bin:/bin", "HOME=" + home.string(),
                        "XDG_CONFIG_HOME=" + (home / "config").string(), "CRYVANE_ROOT=" + root_.path().string()});
        if (display) command.push_back("QT_QPA_PLATFORM=offscreen");
        command.push_back(cv::testing::DistDir() + "/cvhub");
        command.insert(command.end(), arguments.begin(), arguments.end());
        HubRun run;
        run.code = system_test::RunProgram(command, &run.output, &run.errors);
        return run;
    }

    test::ScopedStateRoot root_;
};

TEST_F(HubCommandLineTest, HelpPrintsTheUsageAndEnds) {
    for (const char* help : {"--help", "-h", "/?"}) {
        const HubRun run = Hub({help});
        EXPECT_EQ(run.code, 0) << help << run.errors;
        EXPECT_EQ(run.output.rfind("Usage: cvhub", 0), 0u) << help << ": " << run.output;
        EXPECT_NE(run.output.find("/DISMOUNT POINT"), std::string::npos) << run.output;
        EXPECT_EQ(run.errors, "") << help;
    }
}

TEST_F(HubCommandLineTest, OneShotSwitchesThatCannotBeCarriedOutSayWhyAndFail) {
    struct Case {
        std::vector<std::string> arguments;
        std::string reason;
        bool usage;
    } cases[] = {
        {{"/DISMOUNT"}, "cvhub: Invalid command line: Mount point is absent\n", true},
        {{"/NEW", "relative.grd"}, "cvhub: Invalid folder name\n", true},
        {{"/DISMOUNT", "x"}, "cvhub: /DISMOUNT asks what to do with a disk in use and needs a display", false},
        {{"/new", "/tmp/a.grd"}, "cvhub: /NEW shows the creation wizard and needs a display", false},
    };
    for (const Case& c : cases) {
        const HubRun run = Hub(c.arguments);
        EXPECT_EQ(run.code, 1) << c.arguments[0] << ": " << run.errors;
        EXPECT_EQ(run.errors.rfind(c.reason, 0), 0u) << run.errors;
        EXPECT_EQ(run.errors.find("Usage: cvhub") != std::string::npos, c.usage) << run.errors;
        EXPECT_EQ(run.output, "");
    }
}

// Before the services ever ran since boot there is no run folder: the
// program says that the services must run and how to start them, both at a
// plain start and for "/DISMOUNT", which has no driver to ask.
TEST_F(HubCommandLineTest, StandardUserBeforeTheServicesRanIsToldToStartThem) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to start the program as a standard user";
    ASSERT_FALSE(fs::exists(root_.path() / "run"));
    for (const auto& [arguments, display] :
         {std::pair{std::vector<std::string>{}, false}, std::pair{std::vector<std::string>{"/DISMOUNT", "q"}, true}}) {
        const HubRun run = Hub(arguments, display, kStandardUser);
        EXPECT_EQ(run.code, 1) << run.errors;
        EXPECT_NE(run.errors.find("cvhub: The Cryvane services do not run"), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find("sudo scripts/run.sh"), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find("Error 2"), std::string::npos) << run.errors;
    }
}

}  // namespace
}  // namespace cv::hub_test

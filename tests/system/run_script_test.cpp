// scripts/run.sh as a new user runs it: as root through sudo, it registers
// and starts the driver host and the mount service under the state root and
// starts the management program in the caller's desktop session; a second
// run changes nothing. From a root shell without sudo the program runs as
// root; a state root sudo dropped stops it; cvsetup stops and removes what
// it started. Needs root, FUSE, loop devices, Xvfb and a tray host.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "cvhub/testing/virtual_display.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/services/service_manager.h"
#include "rtlib/logger.h"
#include "tests/system/child_process.h"
#include "tests/system/run_script.h"
#include "tests/system/service_stack.h"
#include "tests/system/tray_host.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

// The caller of sudo: a user every Debian system has.
constexpr const char* kCaller = "nobody";
constexpr uid_t kCallerUid = 65534;

std::string Text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uid_t OwnerOf(pid_t pid) {
    struct stat info {};
    return ::stat(("/proc/" + std::to_string(pid)).c_str(), &info) == 0 ? info.st_uid : uid_t(-1);
}

// run.sh as sudo starts it from the caller's shell whose environment holds
// `variable` ("NAME=value"): the shell a process of the caller's (allowed to
// become root again, as sudo is), the script its child running as root with
// sudo's reset environment.
ScriptRun RunFromCallersShell(const std::string& variable) {
    const std::string caller = std::to_string(kCallerUid);
    const std::string sudo =
        "setpriv --reuid=0 --regid=0 --clear-groups env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "
        "SUDO_USER=" +
        std::string(kCaller) + " CRYVANE_RUN_SKIP_BUILD=1 " + cv::testing::SourceDir() + "/scripts/run.sh; exit $?";
    ScriptRun run;
    std::string errors;
    run.code = RunProgram({"timeout", "-k", "5", "120", "setpriv", "--reuid=" + caller, "--regid=" + caller,
                           "--clear-groups", "--inh-caps=+setuid,+setgid", "--ambient-caps=+setuid,+setgid", "env",
                           "-i", "PATH=/usr/bin:/bin", variable, "sh", "-c", sudo},
                          &run.output, &errors);
    run.output += errors;
    return run;
}

class RunScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "run.sh is run as root";
        if (const std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        if (fs::path(cv::testing::DistDir()) != fs::path(cv::testing::SourceDir()) / "build/dist") {
            GTEST_SKIP() << "run.sh starts the programs of build/dist, not of this build";
        }
        if (display_.display().empty()) GTEST_SKIP() << "no Xvfb (package xvfb)";
        fs::permissions(root_.path(), fs::perms(0755));
        // The program's log, written by the caller, tells why it did not come up.
        std::ofstream(ProgramLog()).close();
        fs::permissions(ProgramLog(), fs::perms(0666));
        volume::WriteRegistryString(reg::Hive::LocalMachine, kLoggingKey, "Interface", ProgramLog().string());
        volume::SetRunFirstTimeWizard(1);  // not a first start: the welcome wizard would come first
        started_ = true;
    }
    void TearDown() override {
        for (pid_t pid : launched_) {
            if (pid > 0) ::kill(pid, SIGTERM);
        }
        if (started_) StopScriptServices();
    }
    static uint32_t State(const char* service) {
        svc::ServiceStatus status;
        return svc::QueryStatus(service, status) == win32::kSuccess ? status.currentState : 0;
    }

    fs::path ProgramLog() const { return root_.path() / "cvhub.log"; }

    cv::test::ScopedStateRoot root_;
    cv::hub::testing::VirtualDisplay display_;
    std::vector<pid_t> launched_;
    bool started_ = false;
};

TEST_F(RunScriptTest, RegistersStartsAndLaunchesForTheCallerAndChangesNothingTheSecondTime) {
    const TrayHost tray(display_.display());
    if (!tray.missing().empty()) GTEST_SKIP() << tray.missing();
    const ScriptRun first = RunScript(kCaller, display_.display());
    ASSERT_EQ(first.code, 0) << first.output;
    EXPECT_EQ(first.output.rfind("State root: " + root_.path().string() + " ", 0), 0u) << first.output;
    EXPECT_NE(first.output.find("remove their registration: " + cv::testing::SourceDir() + "/docs/running.md"),
              std::string::npos)
        << first.output;
    EXPECT_EQ(State("cvdrv"), svc::kRunning) << first.output;
    EXPECT_EQ(State("cvguard"), svc::kRunning);
    const pid_t hub = LaunchedProcess(first.output);
    launched_.push_back(hub);
    ASSERT_GT(hub, 0) << first.output;
    int x = 0, y = 0;
    EXPECT_TRUE(tray.FindIcon(x, y, hub))
        << "no tray icon of the management program on " << display_.display() << "; its log:\n"
        << Text(ProgramLog());
    EXPECT_EQ(OwnerOf(hub), kCallerUid);
    const std::string environment = Text("/proc/" + std::to_string(hub) + "/environ");
    EXPECT_NE(environment.find("DISPLAY=" + display_.display() + '\0'), std::string::npos);
    EXPECT_NE(environment.find("CRYVANE_ROOT=" + root_.path().string() + '\0'), std::string::npos);
    const std::string hive = Text(root_.path() / "var/lib/cryvane/machine.reg");
    EXPECT_NE(hive.find("cvguard"), std::string::npos);

    const ScriptRun second = RunScript(kCaller, display_.display());
    ASSERT_EQ(second.code, 0) << second.output;
    launched_.push_back(LaunchedProcess(second.output));
    EXPECT_EQ(Text(root_.path() / "var/lib/cryvane/machine.reg"), hive) << "the registrations stay as they were";
    EXPECT_EQ(State("cvdrv"), svc::kRunning);
    EXPECT_EQ(::kill(hub, 0), 0) << "the first management program still runs";
}

// Without sudo, from a root shell: the program starts as root on root's display.
TEST_F(RunScriptTest, FromARootShellWithoutSudoTheProgramStartsAsRoot) {
    const TrayHost tray(display_.display());
    if (!tray.missing().empty()) GTEST_SKIP() << tray.missing();
    const ScriptRun run = RunScript("", display_.display());
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_NE(run.output.find("starts for root on " + display_.display()), std::string::npos) << run.output;
    const pid_t hub = LaunchedProcess(run.output);
    launched_.push_back(hub);
    ASSERT_GT(hub, 0) << run.output;
    int x = 0, y = 0;
    EXPECT_TRUE(tray.FindIcon(x, y, hub)) << "no tray icon; its log:\n" << Text(ProgramLog());
    EXPECT_EQ(OwnerOf(hub), 0u);
}

// A process of the caller's outside their desktop (a job, another test) that
// has a display does not decide where the program goes.
TEST_F(RunScriptTest, WithoutADisplayTheServicesRunAndTheUserIsToldHowToStartTheProgram) {
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        char display[] = "DISPLAY=:97";
        char* const environment[] = {display, nullptr};
        if (::setgid(kCallerUid) == 0 && ::setuid(kCallerUid) == 0) {
            ::execle("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr), environment);
        }
        ::_exit(127);
    }
    launched_.push_back(other);
    for (int i = 0; i < 500 && Text("/proc/" + std::to_string(other) + "/cmdline").rfind("sleep", 0) != 0; ++i) {
        ::usleep(10'000);
    }
    const ScriptRun run = RunScript(kCaller, "");
    ASSERT_EQ(run.code, 0) << run.output;
    EXPECT_EQ(State("cvguard"), svc::kRunning);
    EXPECT_NE(run.output.find("start the management program"), std::string::npos) << run.output;
    EXPECT_EQ(LaunchedProcess(run.output), 0);
    ::kill(other, SIGTERM);
    ::waitpid(other, nullptr, 0);
}

// "export CRYVANE_ROOT=...; sudo scripts/run.sh": sudo drops the variable,
// and the script stops instead of putting the state under "/".
TEST_F(RunScriptTest, AStateRootSudoDroppedStopsTheScriptWithTheFormThatKeepsIt) {
    const std::string chosen = (root_.path() / "chosen").string();
    const ScriptRun run = RunFromCallersShell("CRYVANE_ROOT=" + chosen);
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_NE(run.output.find("sudo dropped it"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("sudo CRYVANE_ROOT=" + chosen + " "), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("State root"), std::string::npos) << run.output;
}

// What docs/running.md tells: "cvsetup --stop" stops both services (no disk
// is mounted), "cvsetup --remove" takes their registrations away as well.
TEST_F(RunScriptTest, TheServicesStopAndGoAsTheDocumentationSays) {
    const ScriptRun run = RunScript(kCaller, "");
    ASSERT_EQ(run.code, 0) << run.output;
    ASSERT_EQ(State("cvguard"), svc::kRunning);
    std::string output;
    EXPECT_EQ(RunProgram({cv::testing::DistDir() + "/cvsetup", "--stop"}, &output), 0) << output;
    EXPECT_EQ(State("cvguard"), svc::kStopped);
    EXPECT_EQ(State("cvdrv"), svc::kStopped);
    EXPECT_TRUE(svc::IsInstalled("cvguard"));
    EXPECT_EQ(RunProgram({cv::testing::DistDir() + "/cvsetup", "--remove"}, &output), 0) << output;
    EXPECT_FALSE(svc::IsInstalled("cvguard"));
    EXPECT_FALSE(svc::IsInstalled("cvdrv"));
    std::string errors;
    EXPECT_EQ(RunProgram({cv::testing::DistDir() + "/cvsetup", "--stopp"}, &output, &errors), 2)
        << "a wrong switch is refused";
    EXPECT_EQ(errors.rfind("Usage: cvsetup", 0), 0u) << errors;
}

}  // namespace
}  // namespace cv::system_test

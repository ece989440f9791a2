// The cvguard program itself: its switches and its life under the service
// manager, in a temporary state root. Needs root, as the manager does.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"
#include "tests/support/build_paths.h"

namespace {

using namespace cv::svc;

// Path of the built cvguard program. Run executes this exact file, and the install test expects
// the registered ImagePath to be its canonical form in quotes.
const std::string kCvguard = cv::testing::DistDir() + "/cvguard";
// The driver host program that RegisterDriver gives to the CVDRV service as its command.
const std::string kDriverHost = cv::testing::DistDir() + "/cvdrv";

// Result of one Run. exitCode stays -1 when the child did not exit normally, for example when a
// signal killed it. output holds only the child's standard output, because standard error is not
// redirected.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

class Cvguard : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, but gtest still calls TearDown, so the
        // stops in TearDown must tolerate services that were never installed.
        if (::geteuid() != 0) GTEST_SKIP() << "installing and starting services needs root";
    }
    // Both stops are best effort: their results are ignored and each waits 1000 at most. cvguard
    // is stopped before CVDRV, the service it depends on, so a test that fails midway does not
    // leave either one running.
    void TearDown() override {
        ServiceStatus status;
        for (const char* name : {"cvguard", "CVDRV"}) Stop(name, status, 1000);
    }

    // Runs cvguard with one argument, as the given user, and collects its output.
    static Outcome Run(const std::string& argument, uid_t uid = 0) {
        // The pipe carries the child's standard output back to the parent.
        int out[2];
        EXPECT_EQ(::pipe(out), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::dup2(out[1], 1);
            // The group changes before the user because a process that has given up root can no
            // longer change its group. The uid also serves as the gid. Exit codes 100 and 101 mark
            // a child that failed before or during exec.
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
            ::execl(kCvguard.c_str(), kCvguard.c_str(), argument.c_str(), static_cast<char*>(nullptr));
            ::_exit(101);
        }
        ::close(out[1]);
        // The parent closed its copy of the write end above. Without that, read would never see
        // end of file and this loop would block after the child exits.
        Outcome outcome;
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) outcome.output.append(buffer, size_t(n));
        ::close(out[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // Example: a child that called exit(2) gives 2; one killed by SIGKILL gives -1.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return outcome;
    }
    // Reads the whole log file of the service. If the file does not exist, the stream fails and
    // the result is an empty string.
    static std::string Log(const char* service) {
        std::ifstream file(ServiceLogPath(service));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The cvguard registration depends on CVDRV, so tests that start cvguard must first create
    // this kernel-driver service with the real driver host. The ASSERT only returns from this
    // helper, not from the calling test.
    void RegisterDriver() {
        ServiceConfig driver;
        driver.name = "CVDRV";
        driver.type = kKernelDriver;
        driver.command = {kDriverHost};  // the service serves the driver's calls: it needs the real one
        ASSERT_EQ(Create(driver), cv::win32::kSuccess);
    }
    // If the query fails, the EXPECT records the failure and the result is whatever currentState
    // the default ServiceStatus holds.
    static uint32_t State(const char* name) {
        ServiceStatus status;
        EXPECT_EQ(QueryStatus(name, status), cv::win32::kSuccess);
        return status.currentState;
    }

    cv::test::ScopedStateRoot root_;
};

// A successful install exits 0 and prints nothing. Its registry key must carry the expected type,
// start and error-control values, the quoted canonical ImagePath, the display name and a single
// dependency on CVDRV.
TEST_F(Cvguard, InstallRegistersOnDemandStartAfterTheDriver) {
    const Outcome installed = Run("-Install");
    EXPECT_EQ(installed.exitCode, 0);
    EXPECT_EQ(installed.output, "");
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Open(cv::reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvguard", key),
              cv::win32::kSuccess);
    // The getters' results are not checked. A missing value leaves its variable at zero or empty,
    // and the expectations below then fail.
    uint32_t type = 0, start = 0, errorControl = 0;
    std::string imagePath, displayName;
    std::vector<std::string> dependencies;
    key.GetDword("Type", type);
    key.GetDword("Start", start);
    key.GetDword("ErrorControl", errorControl);
    key.GetString("ImagePath", imagePath);
    key.GetString("DisplayName", displayName);
    key.GetMultiString("DependOnService", dependencies);
    EXPECT_EQ(type, 0x10u);
    // 3 is the start value this test's name calls on-demand.
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(errorControl, 1u);
    EXPECT_EQ(imagePath, '"' + std::filesystem::canonical(kCvguard).string() + '"');
    EXPECT_EQ(displayName, "cvguard");
    // This dependency is what makes the manager start CVDRV first, which the next test checks.
    EXPECT_EQ(dependencies, std::vector<std::string>{"CVDRV"});

    // A reinstall replaces the registration; an unknown word changes nothing.
    key.SetDword("Start", 4);
    // Switches are matched without regard to case and may start with a slash: "/INSTALL",
    // "-install" and "-Install" all work.
    EXPECT_EQ(Run("/INSTALL").exitCode, 0);
    key.GetDword("Start", start);
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(Run("-uninstall").exitCode, 0);
    EXPECT_FALSE(IsInstalled("cvguard"));
    // A word that is no switch is not treated as a prefix match. cvguard falls through to the
    // service dispatcher, which fails without a manager, so the exit code is non-zero and nothing
    // is registered.
    EXPECT_NE(Run("-Installer").exitCode, 0);  // no switch: the dispatcher, which has no manager here
    EXPECT_FALSE(IsInstalled("cvguard"));
}

TEST_F(Cvguard, RunsUnderTheManagerAfterTheDriverAndReportsItsEvents) {
    RegisterDriver();
    ASSERT_EQ(Run("-install").exitCode, 0);
    // The PluginsFolder parameter is pointed at an empty folder inside the test root before the
    // service starts.
    const auto plugins = root_.path() / "plugins";
    std::filesystem::create_directories(plugins);
    cv::reg::Key parameters;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine,
                                   "System\\CurrentControlSet\\Services\\cvguard\\Parameters", parameters),
              cv::win32::kSuccess);
    parameters.SetString("PluginsFolder", plugins.string());

    ASSERT_EQ(Start("cvguard"), cv::win32::kSuccess);
    // Only cvguard was started, so CVDRV running shows the manager brought up the dependency
    // first.
    EXPECT_EQ(State("CVDRV"), uint32_t(kRunning));
    EXPECT_EQ(State("cvguard"), uint32_t(kRunning));

    ServiceStatus status;
    // A control code the service does not handle is logged as "Bad service request" and does not
    // stop the service.
    EXPECT_EQ(Control("cvguard", 200, status), cv::win32::kSuccess);
    EXPECT_NE(Log("cvguard").find("cvguard: information 19 (category 0): Bad service request"), std::string::npos)
        << Log("cvguard");
    EXPECT_EQ(State("cvguard"), uint32_t(kRunning));

    ASSERT_EQ(Stop("cvguard", status), cv::win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    // A clean stop reports exit code 0 and writes the "Service stopped" event to the log.
    EXPECT_EQ(status.win32ExitCode, 0u);
    EXPECT_NE(Log("cvguard").find("cvguard: information 18 (category 0): Service stopped"), std::string::npos)
        << Log("cvguard");
}

TEST_F(Cvguard, UninstallStopsTheRunningService) {
    RegisterDriver();
    ASSERT_EQ(Run("-install").exitCode, 0);
    ASSERT_EQ(Start("cvguard"), cv::win32::kSuccess);
    // Uninstalling a running service stops it as well as removing it. Afterwards even an
    // interrogate finds no such service.
    EXPECT_EQ(Run("-Uninstall").exitCode, 0);
    EXPECT_FALSE(IsInstalled("cvguard"));
    ServiceStatus status;
    EXPECT_EQ(Control("cvguard", kControlInterrogate, status), cv::win32::kServiceDoesNotExist);
}

TEST_F(Cvguard, UnprivilegedSwitchesPrintTheirFailure) {
    ::chmod(root_.path().c_str(), 0755);
    const Outcome install = Run("-install", 65534);
    // A switch that fails for lack of rights still exits 0. Only the printed line tells the
    // failure, and nothing is registered.
    EXPECT_EQ(install.exitCode, 0);
    EXPECT_EQ(install.output, "cvguard: Could not open Service Manager\n");
    EXPECT_FALSE(IsInstalled("cvguard"));

    ASSERT_EQ(Run("-install").exitCode, 0);
    const Outcome uninstall = Run("-uninstall", 65534);
    EXPECT_EQ(uninstall.exitCode, 0);
    // Here the installed registration survives the unprivileged uninstall attempt.
    EXPECT_EQ(uninstall.output, "cvguard: Could not open service\n");
    EXPECT_TRUE(IsInstalled("cvguard"));
}

}  // namespace

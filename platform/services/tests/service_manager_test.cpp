// Services started for real (as daemons) under a temporary state root. Needs
// root, as the manager does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "platform/services/process_identity.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"
#include "tests/support/build_paths.h"

namespace cv::svc {
namespace {

// The helper program each test service runs; the word after it on the command line is the mode
// name the tests pass, such as normal, plain, slow, deaf, fail or follows.
const std::string kTestService = cv::testing::TestBinDir() + "/cv_test_service";

// Skipped without root; each test gets a fresh temporary state root, and TearDown stops every
// service the test created, so no helper daemon outlives a failed test.
class ServiceManager : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the service manager needs root";
    }
    void TearDown() override {
        for (const auto& name : created_) {
            ServiceStatus status;
            // A 1000 ms kill deadline keeps teardown short; the result is ignored, since services
            // that already stopped answer 1062.
            Stop(name, status, 1000);
        }
    }

    // Registers a service that runs the helper in the given mode, with an optional extra argument,
    // and records its name for teardown.
    void Add(const std::string& name, const std::string& mode, std::vector<std::string> dependencies = {},
             uint32_t type = kOwnProcess, const std::string& argument = {}) {
        ServiceConfig config;
        config.name = name;
        config.type = type;
        config.command = {kTestService, mode};
        if (!argument.empty()) config.command.push_back(argument);
        config.dependencies = std::move(dependencies);
        ASSERT_EQ(Create(config), win32::kSuccess) << name;
        created_.push_back(name);
    }
    static uint32_t State(const std::string& name) {
        ServiceStatus status;
        EXPECT_EQ(QueryStatus(name, status), win32::kSuccess) << name;
        return status.currentState;
    }
    // Reads a file the helper writes under the state root, such as "started" or "controls"; a
    // missing file gives an empty string.
    static std::string ReadFile(const char* relative) {
        std::ifstream file(StatePath(relative));
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // Signals the running service's process and waits until it reads as stopped.
    static ServiceStatus SignalAndAwaitStop(const std::string& name, int signal) {
        const pid_t pid = RecordedPid(name);
        EXPECT_GT(pid, 0);
        EXPECT_EQ(::kill(pid, signal), 0);
        // Polls up to 500 times at 10 ms, about 5 s, then queries once more, so the caller gets
        // the last status even when the wait ran out.
        for (int i = 0; i < 500 && State(name) != kStopped; ++i) ::usleep(10000);
        ServiceStatus status;
        EXPECT_EQ(QueryStatus(name, status), win32::kSuccess);
        return status;
    }
    // The process record starts with the pid; 0 when the record is missing or cannot be read.
    static pid_t RecordedPid(const std::string& name) {
        std::ifstream file(ServiceRunDir(name) / "process");
        pid_t pid = 0;
        file >> pid;
        return pid;
    }
    // When the recorded process began (clock ticks since boot); 0 when none is recorded.
    static uint64_t RecordedStartTime(const std::string& name) {
        std::ifstream file(ServiceRunDir(name) / "process");
        pid_t pid = 0;
        uint64_t start = 0;
        // The pid comes first and the start time after it, separated by whitespace.
        file >> pid >> start;
        return start;
    }

    test::ScopedStateRoot root_;
    std::vector<std::string> created_;
};

TEST_F(ServiceManager, CreateWritesTheRegistrationAndRemoveDeletesIt) {
    ServiceConfig config;
    config.name = "cvguard";
    config.displayName = "cvguard";
    config.command = {"/opt/cry vane/cvguard", "-x"};
    config.dependencies = {"CVDRV"};
    ASSERT_EQ(Create(config), win32::kSuccess);
    // A second Create of the same name is refused with 1073 and leaves the first registration in
    // place.
    EXPECT_EQ(Create(config), win32::kServiceExists);

    reg::Key key;
    // The key is opened by the literal services path rather than through ServiceKeyPath, so the
    // layout is checked on its own terms.
    ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvguard", key), 0u);
    uint32_t type = 0, start = 0, errorControl = 0;
    EXPECT_EQ(key.GetDword("Type", type), 0u);
    EXPECT_EQ(key.GetDword("Start", start), 0u);
    EXPECT_EQ(key.GetDword("ErrorControl", errorControl), 0u);
    // The values a bare ServiceConfig is stored with: type 0x10 (own process), start 3 (demand),
    // error control 1 (normal).
    EXPECT_EQ(type, 0x10u);
    EXPECT_EQ(start, 3u);
    EXPECT_EQ(errorControl, 1u);
    reg::Value imagePath;
    ASSERT_EQ(key.QueryValue("ImagePath", imagePath), 0u);
    EXPECT_EQ(imagePath.type, uint32_t(reg::kExpandSz));
    std::string text;
    EXPECT_EQ(key.GetString("ImagePath", text), 0u);
    // The program path is quoted and "-x" is not.
    EXPECT_EQ(text, "\"/opt/cry vane/cvguard\" -x");
    std::vector<std::string> dependencies;
    EXPECT_EQ(key.GetMultiString("DependOnService", dependencies), 0u);
    EXPECT_EQ(dependencies, std::vector<std::string>{"CVDRV"});

    ServiceConfig read;
    ASSERT_EQ(ReadConfig("CVGUARD", read), win32::kSuccess);  // names ignore case
    EXPECT_EQ(read.command, config.command);

    // Written afresh: the new values in place, the ones it does not name kept.
    ServiceConfig changed = config;
    // The mixed-case name reaches the same registration and the stored name stays "cvguard"; an
    // empty display name and an empty dependency list keep the old values.
    changed.name = "CVGuard";
    changed.start = kAutoStart;
    changed.displayName.clear();
    changed.dependencies.clear();
    changed.command = {"/opt/cryvane/cvguard"};
    ASSERT_EQ(ChangeConfig(changed), win32::kSuccess);
    ASSERT_EQ(ReadConfig("cvguard", read), win32::kSuccess);
    EXPECT_EQ(read.name, "cvguard");
    EXPECT_EQ(read.start, uint32_t(kAutoStart));
    EXPECT_EQ(read.command, changed.command);
    EXPECT_EQ(read.displayName, "cvguard");
    EXPECT_EQ(read.dependencies, std::vector<std::string>{"CVDRV"});
    changed.name = "missing";
    EXPECT_EQ(ChangeConfig(changed), win32::kServiceDoesNotExist);
    changed.name = "cvguard";
    // A relative program is refused with 87 by the same checks Create runs, and those checks come
    // before the existence check.
    changed.command = {"relative"};
    EXPECT_EQ(ChangeConfig(changed), win32::kInvalidParameter);

    EXPECT_EQ(Remove("cvguard"), win32::kSuccess);
    EXPECT_FALSE(IsInstalled("cvguard"));
    // The second Remove gets 1060 because the registration is already gone.
    EXPECT_EQ(Remove("cvguard"), win32::kServiceDoesNotExist);
}

TEST_F(ServiceManager, BadRegistrationsAreRefused) {
    ServiceConfig config;
    config.name = "bad";
    // Each case changes one field of an otherwise valid config: bad names, including an empty
    // dependency name, give 123, while a relative or empty command, a quote in an argument, type 7
    // or start 5 give 87.
    const auto refused = [&](auto change, uint32_t expected) {
        ServiceConfig c = config;
        c.command = {kTestService};
        change(c);
        EXPECT_EQ(Create(c), expected);
    };
    refused([](ServiceConfig& c) { c.name = "a/b"; }, kErrorInvalidName);
    refused([](ServiceConfig& c) { c.dependencies = {""}; }, kErrorInvalidName);
    refused([](ServiceConfig& c) { c.command = {"relative/prog"}; }, win32::kInvalidParameter);
    refused([](ServiceConfig& c) { c.command = {}; }, win32::kInvalidParameter);
    refused([](ServiceConfig& c) { c.command.push_back("has\"quote"); }, win32::kInvalidParameter);
    refused([](ServiceConfig& c) { c.type = 7; }, win32::kInvalidParameter);
    refused([](ServiceConfig& c) { c.start = 5; }, win32::kInvalidParameter);
    // None of the refused configs left a registration behind.
    EXPECT_FALSE(IsInstalled("bad"));
}

// Takes one service through start, a repeated start (1056), interrogate, refused and custom
// controls, stop, controls on a stopped service, and a second start.
TEST_F(ServiceManager, StartQueryControlStop) {
    Add("alpha", "normal");
    EXPECT_EQ(State("alpha"), uint32_t(kStopped));
    ASSERT_EQ(Start("alpha"), win32::kSuccess);
    EXPECT_EQ(State("alpha"), uint32_t(kRunning));
    EXPECT_EQ(Start("alpha"), win32::kServiceAlreadyRunning);

    ServiceStatus status;
    EXPECT_EQ(Control("alpha", kControlInterrogate, status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kRunning));
    EXPECT_EQ(status.controlsAccepted, uint32_t(kAcceptStop));
    // Pause is a known control that this service does not accept, and 6 lies outside both control
    // ranges; both give 1052, while 200, inside 128..255, reaches the helper and appears in its
    // controls file.
    EXPECT_EQ(Control("alpha", kControlPause, status), kErrorInvalidServiceControl);  // not accepted
    EXPECT_EQ(Control("alpha", 6, status), kErrorInvalidServiceControl);              // no such control
    EXPECT_EQ(Control("alpha", 200, status), win32::kSuccess);                        // the service's own
    EXPECT_EQ(ReadFile("controls"), "200\n");

    ASSERT_EQ(Stop("alpha", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    EXPECT_EQ(status.win32ExitCode, 0u);
    EXPECT_EQ(State("alpha"), uint32_t(kStopped));
    // Once stopped, both stop and interrogate give 1062, because the service is registered but has
    // no live process.
    EXPECT_EQ(Stop("alpha", status), win32::kServiceNotActive);
    EXPECT_EQ(Control("alpha", kControlInterrogate, status), win32::kServiceNotActive);

    ASSERT_EQ(Start("alpha"), win32::kSuccess);  // and again
    // The started file gains one line per start, so two starts list the name twice.
    EXPECT_EQ(ReadFile("started"), "alpha\nalpha\n");
}

// Starting top starts mid first, which starts "DRV", matched to drv without regard to case; when
// top's own list reaches drv, it answers 1056, which counts as success.
TEST_F(ServiceManager, DependenciesStartFirst) {
    Add("drv", "plain", {}, kKernelDriver);
    Add("mid", "normal", {"DRV"});
    Add("top", "normal", {"mid", "drv"});
    ASSERT_EQ(Start("top"), win32::kSuccess);
    // mid and top record their start before they report running; the driver
    // host, without a dispatcher, counts as started once its program runs and
    // records it whenever it gets there. So its process is seen to begin first.
    for (int i = 0; i < 1000 && ReadFile("started").size() < 12; ++i) ::usleep(10000);
    const std::string started = ReadFile("started");
    EXPECT_TRUE(started == "drv\nmid\ntop\n" || started == "mid\ndrv\ntop\n" || started == "mid\ntop\ndrv\n")
        << started;
    // Recorded start times, in clock ticks, show the launch order drv, mid, top even when the
    // lines in the started file arrive out of order.
    EXPECT_LE(RecordedStartTime("drv"), RecordedStartTime("mid"));
    EXPECT_LE(RecordedStartTime("mid"), RecordedStartTime("top"));
    for (const char* name : {"drv", "mid", "top"}) EXPECT_EQ(State(name), uint32_t(kRunning)) << name;

    // A driver host without a control socket stops on SIGTERM.
    ServiceStatus status;
    ASSERT_EQ(Stop("drv", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
}

// loop1 and loop2 name each other, so reaching loop1 a second time in the chain gives 1059;
// orphan's missing dependency fails with 1060, which reaches the caller as 1068.
TEST_F(ServiceManager, BrokenDependenciesFailTheStart) {
    Add("loop1", "normal", {"loop2"});
    Add("loop2", "normal", {"loop1"});
    Add("orphan", "normal", {"missing"});
    EXPECT_EQ(Start("loop1"), kErrorCircularDependency);
    EXPECT_EQ(Start("orphan"), kErrorServiceDependencyFail);
    // No helper ran, because every failure came before any launch.
    EXPECT_EQ(ReadFile("started"), "");
    // Started directly, the missing service reports 1060 itself rather than 1068.
    EXPECT_EQ(Start("missing"), win32::kServiceDoesNotExist);
}

TEST_F(ServiceManager, CrashedServiceReadsAsStopped) {
    Add("crashy", "normal");
    ASSERT_EQ(Start("crashy"), win32::kSuccess);
    // SIGKILL gives the helper no chance to report, so the record still says running with a dead
    // process, which reads as stopped with 1067; a new start still succeeds.
    const ServiceStatus status = SignalAndAwaitStop("crashy", SIGKILL);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    EXPECT_EQ(status.win32ExitCode, kErrorProcessAborted);
    EXPECT_EQ(Start("crashy"), win32::kSuccess);
}

// The system shutting down sends SIGTERM: the service hears it as the stop
// control and ends in order, reporting itself stopped.
TEST_F(ServiceManager, SigtermIsTheStopControl) {
    Add("polite", "normal");
    ASSERT_EQ(Start("polite"), win32::kSuccess);
    // SIGTERM lets the helper go through its stop handling, so exit code 0 tells this case apart
    // from the kill, which gives 1067.
    const ServiceStatus status = SignalAndAwaitStop("polite", SIGTERM);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    EXPECT_EQ(status.win32ExitCode, 0u) << "stopped by its handler, not killed";
}

// Started while it stops (as a mount service that lost its driver does): the
// start waits for that end and gives a fresh, running service.
TEST_F(ServiceManager, AStartWaitsForAStoppingServiceToEnd) {
    // The test relies on the slow mode staying stop-pending for a while after a stop control, so
    // the second Start finds the service stopping and waits for the old process to end.
    Add("slow", "slow");
    ASSERT_EQ(Start("slow"), win32::kSuccess);
    const pid_t first = RecordedPid("slow");
    ServiceStatus status;
    // Control returns as soon as the service answers, with the stop-pending status, and does not
    // wait for the end as Stop does.
    ASSERT_EQ(Control("slow", kControlStop, status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopPending));
    EXPECT_EQ(Start("slow"), win32::kSuccess);
    // A new pid and a second line in the started file show that a fresh process was launched.
    EXPECT_NE(RecordedPid("slow"), first);
    EXPECT_EQ(State("slow"), uint32_t(kRunning));
    EXPECT_EQ(ReadFile("started"), "slow\nslow\n");
}

// The dependency ended under a running service, which ends by itself once it
// notices (as the mount service does when its driver host ends): a start that
// has to start the dependency anew gives a fresh dependent too, not the one
// that is about to end.
TEST_F(ServiceManager, AServiceThatLostItsDependencyIsStartedAgainWithIt) {
    // user depends on the driver-type base and gets base's name as its argument in follows mode,
    // which the test relies on to make user end once base is gone.
    Add("base", "plain", {}, kKernelDriver);
    Add("user", "follows", {"base"}, kOwnProcess, "base");
    ASSERT_EQ(Start("user"), win32::kSuccess);
    const pid_t user = RecordedPid("user");
    const pid_t base = RecordedPid("base");
    // Killing base leaves user still alive; the loop waits up to about 5 s until base's pid no
    // longer identifies a process.
    ASSERT_EQ(::kill(base, SIGKILL), 0);
    detail::ProcessIdentity ending;
    for (int i = 0; i < 500 && detail::IdentifyProcess(base, ending); ++i) ::usleep(10000);
    // Start finds base dead and launches it again, which sets dependencyStarted, so StartChain
    // waits up to 2 s for user to report stop-pending, waits for it to end, then launches it
    // afresh.
    EXPECT_EQ(Start("user"), win32::kSuccess);
    EXPECT_NE(RecordedPid("user"), user);
    EXPECT_EQ(State("user"), uint32_t(kRunning));
    EXPECT_EQ(State("base"), uint32_t(kRunning));
}

TEST_F(ServiceManager, ServiceThatIgnoresStopIsEndedAfterTheWait) {
    Add("deaf", "deaf");
    ASSERT_EQ(Start("deaf"), win32::kSuccess);
    const pid_t pid = RecordedPid("deaf");
    ServiceStatus status;
    // With a 200 ms deadline, the ignored stop control is followed by SIGKILL to the process
    // group, and Stop still reports success with a stopped status.
    ASSERT_EQ(Stop("deaf", status, 200), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    detail::ProcessIdentity identity;
    EXPECT_FALSE(detail::IdentifyProcess(pid, identity));  // gone, or a zombie awaiting its reaper
}

TEST_F(ServiceManager, SendStopReturnsAtOnceAndLeavesTheWaitToTheCaller) {
    Add("polite", "normal");
    Add("driver", "plain", {}, kKernelDriver);
    Add("deaf", "deaf");
    for (const char* name : {"polite", "driver", "deaf"}) ASSERT_EQ(Start(name), win32::kSuccess) << name;
    // SendStop succeeds for all three: polite ends through its handler, the driver host through
    // SIGTERM, and deaf ignores the stop.
    for (const char* name : {"polite", "driver", "deaf"}) EXPECT_EQ(SendStop(name), win32::kSuccess) << name;
    for (const char* name : {"polite", "driver"}) {
        for (int i = 0; i < 500 && State(name) != kStopped; ++i) ::usleep(10000);
        EXPECT_EQ(State(name), uint32_t(kStopped)) << name;
    }
    EXPECT_EQ(State("deaf"), uint32_t(kRunning));  // nothing ends it but the caller
    // A service reports itself stopped just before its process ends; a stop
    // sent in between still reaches it.
    uint32_t again = win32::kSuccess;
    // Repeats SendStop on polite until it returns 1062; while its process is still alive after
    // reporting stopped, each call keeps succeeding.
    for (int i = 0; i < 500 && (again = SendStop("polite")) == win32::kSuccess; ++i) ::usleep(10000);
    EXPECT_EQ(again, win32::kServiceNotActive);
    // An unregistered name with no run state gives 1060.
    EXPECT_EQ(SendStop("nobody"), win32::kServiceDoesNotExist);
}

TEST_F(ServiceManager, FailingStartReportsTheServiceExitCode) {
    Add("failing", "fail");
    // The fail mode reports stopped with exit code 1234 while starting; AwaitStarted passes that
    // code back, and the status record keeps it.
    EXPECT_EQ(Start("failing"), 1234u);
    ServiceStatus status;
    ASSERT_EQ(QueryStatus("failing", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    EXPECT_EQ(status.win32ExitCode, 1234u);
}

TEST_F(ServiceManager, MissingProgramFailsTheStartAndIsLogged) {
    ServiceConfig config;
    config.name = "ghost";
    config.command = {"/nonexistent/ghost"};
    ASSERT_EQ(Create(config), win32::kSuccess);
    // The absolute path passes Create's checks, but the launch fails with 2; FailStart then writes
    // a stopped record and event 7000 to the service log, whose line is matched below.
    EXPECT_EQ(Start("ghost"), win32::kFileNotFound);
    EXPECT_EQ(State("ghost"), uint32_t(kStopped));
    std::ifstream log(ServiceLogPath("ghost"));
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("ghost: error 7000 (category 0): The service failed to start: error 2"),
              std::string::npos)
        << text.str();
}

TEST_F(ServiceManager, OnlyRootChangesServicesButAnyoneQueries) {
    Add("guarded", "normal");
    ASSERT_EQ(Start("guarded"), win32::kSuccess);
    ::chmod(root_.path().c_str(), 0755);  // let the unprivileged caller reach the state
    const pid_t child = ::fork();
    if (child == 0) {
        // The child drops to uid and gid 65534, and exit status 100 means that switch failed;
        // otherwise its exit status counts the calls that did not give the expected result.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        ServiceStatus status;
        ServiceConfig config;
        config.name = "other";
        config.command = {kTestService};
        int failures = 0;
        failures += Create(config) != win32::kAccessDenied;
        config.name = "guarded";
        failures += ChangeConfig(config) != win32::kAccessDenied;
        failures += Start("guarded") != win32::kAccessDenied;
        failures += Stop("guarded", status) != win32::kAccessDenied;
        failures += Control("guarded", kControlStop, status) != win32::kAccessDenied;
        // Even a control of the service's own needs root; only interrogate is open to everyone.
        failures += Control("guarded", 200, status) != win32::kAccessDenied;
        failures += Remove("guarded") != win32::kAccessDenied;
        // Querying and interrogating both work unprivileged and see the service running.
        failures += QueryStatus("guarded", status) != win32::kSuccess || status.currentState != kRunning;
        failures += Control("guarded", kControlInterrogate, status) != win32::kSuccess;
        ::_exit(failures);
    }
    int result = 0;
    ASSERT_EQ(::waitpid(child, &result, 0), child);
    ASSERT_TRUE(WIFEXITED(result));
    EXPECT_EQ(WEXITSTATUS(result), 0);
    // The refused calls changed nothing, and the service still runs.
    EXPECT_EQ(State("guarded"), uint32_t(kRunning));
}

// A user who keeps opening connections to a service's control socket and
// sends nothing holds up no one: root's stop, sent during the flood, is
// served at once. (Waiting 5 s for each silent connection in turn, it took
// about a minute; the bound below only tells such a hold-up from a
// slow machine.)
TEST_F(ServiceManager, SilentCallersHoldUpNoOneElsesControl) {
    Add("flooded", "normal");
    ASSERT_EQ(Start("flooded"), win32::kSuccess);
    ::chmod(root_.path().c_str(), 0755);  // let the unprivileged caller reach the socket
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = ControlSocketPath("flooded").string();
    // Checking the length first leaves room for the path and its terminator in sun_path, which the
    // memcpy below copies.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t flooder = ::fork();
    if (flooder == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
        std::deque<int> silent;
        // The flooder never writes on its connections and keeps at most 256 of them open, closing
        // the oldest first; it loops until the parent kills it.
        for (int n = 0;; ++n) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                silent.push_back(fd);
            } else if (fd >= 0) {
                ::close(fd);
            }
            if (silent.size() > 256) {
                ::close(silent.front());
                silent.pop_front();
            }
            // On its 65th attempt the flooder writes one byte to the pipe; if that write fails it
            // exits with 101.
            if (n == 64 && ::write(ready[1], "r", 1) != 1) ::_exit(101);
        }
    }
    ::close(ready[1]);
    char flooding = 0;
    // read returns 1 only once the flood has run 64 attempts; if the child died first, every write
    // end is closed and the read gets 0.
    const bool started = ::read(ready[0], &flooding, 1) == 1;
    ::close(ready[0]);
    ServiceStatus status;
    const auto begun = std::chrono::steady_clock::now();
    // Stop is tried only while the flood runs; kGenFailure stands for a flood that never began, so
    // the checks below fail.
    const uint32_t stopped = started ? Stop("flooded", status) : win32::kGenFailure;
    const auto took = std::chrono::steady_clock::now() - begun;
    ::kill(flooder, SIGKILL);
    ASSERT_EQ(::waitpid(flooder, nullptr, 0), flooder);
    ASSERT_TRUE(started) << "the flooder did not start";
    EXPECT_EQ(stopped, win32::kSuccess);
    EXPECT_EQ(State("flooded"), uint32_t(kStopped));
    // The 20 s bound equals kDefaultStopWaitMs (20000 ms).
    EXPECT_LT(took, std::chrono::seconds(20)) << "root's stop waited behind the silent connections";
}

}  // namespace
}  // namespace cv::svc

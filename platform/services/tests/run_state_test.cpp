// What needs no root: reading run state, and the dispatcher outside a service.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "platform/services/daemon_launcher.h"
#include "platform/services/run_state.h"
#include "platform/services/service_dispatcher.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_manager.h"
#include "platform/services/service_paths.h"

namespace cv::svc {
namespace {

// Each test gets its own temporary state root; Register writes only a Type value under the
// service's machine key, which is enough for QueryStatus to find the service.
class RunState : public ::testing::Test {
protected:
    void Register(std::string_view name) {
        reg::Key key;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, ServiceKeyPath(name), key), win32::kSuccess);
        ASSERT_EQ(key.SetDword("Type", kOwnProcess), win32::kSuccess);
    }
    // Writes both the status record and the process record, so a read of run state checks the
    // recorded process against the live system.
    void Record(std::string_view name, uint32_t state, const detail::ProcessIdentity& process) {
        ServiceStatus status;
        status.currentState = state;
        status.controlsAccepted = kAcceptStop;
        ASSERT_EQ(detail::WriteStatusRecord(name, status), win32::kSuccess);
        ASSERT_EQ(detail::WriteProcessRecord(name, process), win32::kSuccess);
    }
    // A process that has ended and been reaped: its pid names nothing now.
    static detail::ProcessIdentity EndedProcess() {
        // The child exits at once and waitpid reaps it, so the returned identity names a process
        // that has already ended and been reaped.
        const pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        detail::ProcessIdentity identity{pid, 1};
        ::waitpid(pid, nullptr, 0);
        return identity;
    }
    test::ScopedStateRoot root_;
};

// A status recorded as running is overruled when its process is gone: it reads as stopped, accepts
// no controls, and carries 1067 as its exit code.
TEST_F(RunState, RecordedProcessThatEndedReadsAsStoppedAndAborted) {
    Register("gone");
    Record("gone", kRunning, EndedProcess());
    ServiceStatus status;
    ASSERT_EQ(QueryStatus("gone", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
    EXPECT_EQ(status.controlsAccepted, 0u);
    EXPECT_EQ(status.win32ExitCode, kErrorProcessAborted);
}

TEST_F(RunState, ReusedPidIsNotTakenForTheService) {
    Register("reused");
    detail::ProcessIdentity self;
    ASSERT_TRUE(detail::IdentifyProcess(::getpid(), self));
    Record("reused", kRunning, self);
    ServiceStatus status;
    ASSERT_EQ(QueryStatus("reused", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kRunning));

    // A process is identified by pid plus start time, so changing only the start time makes this
    // live test process count as another one, and the service reads as stopped.
    self.startTime += 1;  // same pid, another process
    Record("reused", kRunning, self);
    ASSERT_EQ(QueryStatus("reused", status), win32::kSuccess);
    EXPECT_EQ(status.currentState, uint32_t(kStopped));
}

// A valid but unregistered name gives 1060, while an empty name, one with a separator, "..", one
// with a control byte, or one 257 bytes long gives 123.
TEST_F(RunState, QueryOfUnknownOrBadNames) {
    ServiceStatus status;
    EXPECT_EQ(QueryStatus("nosuch", status), win32::kServiceDoesNotExist);
    for (const char* name : {"", "a/b", "a\\b", "..", "tab\tname"}) {
        EXPECT_EQ(QueryStatus(name, status), kErrorInvalidName) << name;
    }
    EXPECT_EQ(QueryStatus(std::string(257, 'n'), status), kErrorInvalidName);
}

// A key with no Type value makes ReadConfig fail with kInvalidData, yet IsInstalled still counts
// the service, since it treats only 1060 and 123 as absent.
TEST_F(RunState, RegistrationWithoutTypeIsRefusedAsInvalid) {
    reg::Key key;
    ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, ServiceKeyPath("broken"), key), win32::kSuccess);
    ServiceConfig config;
    EXPECT_EQ(ReadConfig("broken", config), win32::kInvalidData);
    EXPECT_TRUE(IsInstalled("broken"));
}

// RunDispatcher gives 1063 both when kServiceNameVariable is unset and when it names another
// service, without ever calling the service main; RegisterControlHandler then returns null.
TEST(Dispatcher, ProgramNotStartedAsTheServiceDoesNotConnect) {
    ::unsetenv(kServiceNameVariable);
    bool ran = false;
    EXPECT_EQ(RunDispatcher("svc", [&](const auto&) { ran = true; }), kErrorFailedServiceControllerConnect);
    ::setenv(kServiceNameVariable, "other", 1);
    EXPECT_EQ(RunDispatcher("svc", [&](const auto&) { ran = true; }), kErrorFailedServiceControllerConnect);
    ::unsetenv(kServiceNameVariable);
    EXPECT_FALSE(ran);
    EXPECT_EQ(RegisterControlHandler("svc", [](uint32_t) {}), nullptr);
}

}  // namespace
}  // namespace cv::svc

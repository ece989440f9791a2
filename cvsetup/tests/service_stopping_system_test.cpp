// The services stopped through the service manager itself: stand-in
// services registered under their real names in a test root's hive, started
// as daemons. Needs root, as the manager does.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cvsetup/service_stopping.h"
#include "cvsetup/tests/captured_stream.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/services/run_state.h"
#include "platform/services/service_manager.h"
#include "tests/support/build_paths.h"

namespace cv::setup {
namespace {

const std::string kTestService = cv::testing::TestBinDir() + "/cv_test_service";

// The manager, with what each stop request found: the services still running then.
class WatchedServices : public ManagerServiceControl {
public:
    // Before each stop request, notes which of kStoppedServices still run, so a test sees both the
    // request order and what earlier requests left running.
    uint32_t SendStop(std::string_view name) override {
        std::string running;
        for (const std::string_view service : kStoppedServices) {
            if (State(service) == svc::kRunning) running += std::string(service) + " ";
        }
        requests.push_back(std::string(name) + ": " + running);
        // The real request is still sent, so the services really stop.
        return ManagerServiceControl::SendStop(name);
    }
    std::vector<std::string> requests;
};

class ServiceStoppingSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips rather than fails when the test does not run as root.
        if (::geteuid() != 0) GTEST_SKIP() << "the service manager needs root";
    }
    void TearDown() override {
        svc::ServiceStatus status;
        // Stops whatever a test left running, including after a failed case; the results are
        // ignored, since a service never registered or already stopped is fine here.
        for (const std::string_view service : kStoppedServices) svc::Stop(service, status, 1000);
    }
    // ASSERT_ inside a void helper returns only from the helper, so the calling test goes on after
    // a failed registration.
    static void Register(const char* name, const std::string& program, const char* mode, uint32_t type) {
        svc::ServiceConfig config;
        config.name = name;
        config.type = type;
        // The command is the program with the mode as its one argument.
        config.command = {program, mode};
        ASSERT_EQ(svc::Create(config), win32::kSuccess);
    }
    static void Start(const char* name, const char* mode, uint32_t type) {
        Register(name, kTestService, mode, type);
        ASSERT_EQ(svc::Start(name), win32::kSuccess);
    }

    cv::test::ScopedStateRoot root_;
    cv::test::CapturedStream errors_;
};

TEST_F(ServiceStoppingSystemTest, MountServiceStopsBeforeTheDriverHostAndAMissingOneIsPassed) {
    Start("cvguard", "normal", svc::kOwnProcess);
    // cvnrcs is never registered in this test, so it gets no request and no error.
    Start("cvdrv", "plain", svc::kKernelDriver);  // no control socket: SIGTERM
    WatchedServices services;
    // An empty list means no service was left running; the error text is printed only when the
    // check fails.
    EXPECT_TRUE(StopServices(services, PollInterval, errors_.stream()).empty()) << errors_.Text();
    // Each entry is the stopped name followed by the services running when its request was sent:
    // cvguard goes while cvdrv still runs, and cvdrv is alone at its turn.
    EXPECT_EQ(services.requests, (std::vector<std::string>{"cvguard: cvguard cvdrv ", "cvdrv: cvdrv "}));
    EXPECT_EQ(services.State("cvguard"), svc::kStopped);
    EXPECT_EQ(services.State("cvdrv"), svc::kStopped);
}

TEST_F(ServiceStoppingSystemTest, ServiceIgnoringTheStopIsNamedAndLeftRunning) {
    Start("cvguard", "deaf", svc::kOwnProcess);
    WatchedServices services;
    int pauses = 0;
    // A pause that only counts makes the full wait instant.
    EXPECT_EQ(StopServices(
                  services, [&] { ++pauses; }, errors_.stream()),
              std::vector<std::string>{"cvguard"});
    // kPollLimit - 1 pauses is the whole allowed wait; after it cvguard is named and left running.
    EXPECT_EQ(pauses, kPollLimit - 1);
    EXPECT_EQ(services.State("cvguard"), svc::kRunning);
    EXPECT_NE(errors_.Text().find("cvguard did not stop within 10 seconds"), std::string::npos);
}

TEST_F(ServiceStoppingSystemTest, MissingProgramAndStaleProcessRecordAreNotWaitedFor) {
    Register("cvnrcs", "/nonexistent/cvnrcs", "normal", svc::kOwnProcess);
    // A service whose program does not exist fails to start and stays registered but not running.
    EXPECT_NE(svc::Start("cvnrcs"), win32::kSuccess);
    // A record of a process that ended long ago (its pid may run something else now).
    Register("cvdrv", kTestService, "plain", svc::kKernelDriver);
    // The record names this test's own live pid, which is not the service, so cvdrv must still be
    // taken as not running.
    ASSERT_EQ(svc::detail::WriteProcessRecord("cvdrv", {::getpid(), 1}), win32::kSuccess);
    WatchedServices services;
    int pauses = 0;
    EXPECT_TRUE(StopServices(
                    services, [&] { ++pauses; }, errors_.stream())
                    .empty());
    // No requests, no pauses and no errors: both services count as not running.
    EXPECT_TRUE(services.requests.empty());
    EXPECT_EQ(pauses, 0);
    EXPECT_EQ(errors_.Text(), "");
}

}  // namespace
}  // namespace cv::setup

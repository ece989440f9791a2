// A service program for the tests, behaving as its first argument says:
//   normal  reports running, stops on the stop control
//   deaf    reports running, ignores the stop control
//   slow    as normal, but takes a moment to stop after reporting stop pending
//   follows as normal, and stops by itself once the process of the service
//           named by its second argument (its dependency) has ended
//   fail    reports stopped with exit code 1234 while starting
//   plain   no dispatcher at all (as a driver host): runs until signalled
// Each records its service name in $CRYVANE_ROOT/started when it runs, and
// each user control it receives in $CRYVANE_ROOT/controls.
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/state_root.h"
#include "platform/services/daemon_launcher.h"
#include "platform/services/process_identity.h"
#include "platform/services/service_paths.h"
#include "platform/services/service_dispatcher.h"

namespace {

using namespace cv::svc;

void Record(const char* file, const std::string& text) {
    std::ofstream(cv::StatePath(file), std::ios::app) << text << "\n";
}

std::mutex gMutex;
std::condition_variable gStopped;
bool gStop = false;

void Main(const std::string& mode, const std::vector<std::string>& args) {
    const std::string& name = args.at(0);
    StatusReporter* reporter = nullptr;
    ServiceStatus status;
    status.currentState = kStartPending;
    reporter = RegisterControlHandler(name, [&](uint32_t control) {
        if (control >= kFirstUserControl) Record("controls", std::to_string(control));
        if (control != kControlStop || mode == "deaf") return;
        std::lock_guard lock(gMutex);
        status.currentState = kStopPending;
        ReportStatus(reporter, status);
        gStop = true;
        gStopped.notify_all();
    });
    ReportStatus(reporter, status);
    if (mode == "fail") {
        status.currentState = kStopped;
        status.win32ExitCode = 1234;
        ReportStatus(reporter, status);
        return;
    }
    Record("started", name);
    {
        std::unique_lock lock(gMutex);
        status.currentState = kRunning;
        status.controlsAccepted = kAcceptStop;
        ReportStatus(reporter, status);
        gStopped.wait(lock, [] { return gStop; });
    }
    if (mode == "slow") ::usleep(300000);
    status.currentState = kStopped;
    status.controlsAccepted = 0;
    ReportStatus(reporter, status);
}

}  // namespace

// Watches the dependency's process as it ran when this service started, and
// stops this service (as its handler would) once it has ended.
void FollowDependency(const std::string& dependency) {
    std::ifstream record(ServiceRunDir(dependency) / "process");
    pid_t pid = 0;
    record >> pid;
    std::thread([pid] {
        detail::ProcessIdentity identity;
        while (pid > 0 && detail::IdentifyProcess(pid, identity)) ::usleep(10000);
        std::lock_guard lock(gMutex);
        gStop = true;
        gStopped.notify_all();
    }).detach();
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "normal";
    if (mode == "follows" && argc > 2) FollowDependency(argv[2]);
    const char* name = std::getenv(kServiceNameVariable);
    if (!name) return 2;
    if (mode == "plain") {
        Record("started", name);
        while (true) ::pause();
    }
    return int(RunDispatcher(name, [&](const std::vector<std::string>& args) { Main(mode, args); }));
}

/*
 * Runs a driver host as a child process under a state root. The first constructor makes a
 * temporary root and turns driver logging on there; the second reuses a root it does not own.
 * Start polls the host's device until it opens, Stop sends SIGTERM and then SIGKILL, and the
 * destructor removes only a root it created.
 */
#include "tests/support/driver_host_process.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/devio/device_handle.h"
#include "platform/registry/registry.h"

namespace cvdrv::testing {
namespace {

// The child exports CRYVANE_ROOT before exec so the host runs on that root; exit status 127 means
// exec failed.
pid_t Spawn(const std::string& program, const std::filesystem::path& root) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("CRYVANE_ROOT", root.c_str(), 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

// Exit status, or -1 when it did not end within `seconds`.
int WaitFor(pid_t pid, int seconds) {
    // Polls every 20 ms, 50 times a second. A death by signal gives 128 plus the signal number,
    // for example 137 for SIGKILL.
    for (int i = 0; i < seconds * 50; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

}  // namespace

DriverHostProcess::DriverHostProcess(const std::string& program) {
    char pattern[] = "/tmp/cvdrv-host-XXXXXX";
    root_ = ::mkdtemp(pattern);
    // Like "/", the root is open to every user: tests also connect as nobody.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    ::setenv("CRYVANE_ROOT", root_.c_str(), 1);
    // Written before Start so the host finds logging enabled when it starts, with the log file
    // inside the root.
    cv::reg::Key parameters;
    cv::reg::Key::Create(cv::reg::Hive::LocalMachine, "System\\CurrentControlSet\\Services\\cvdrv\\Parameters",
                         parameters);
    parameters.SetDword("EnableLog", 1);
    parameters.SetString("LogFileName", (root_ / "cvdrv.log").string());
    Start(program);
}

DriverHostProcess::DriverHostProcess(const std::string& program, const std::filesystem::path& root)
    : root_(root), ownsRoot_(false) {
    ::setenv("CRYVANE_ROOT", root_.c_str(), 1);
    Start(program);
}

void DriverHostProcess::Start(const std::string& program) {
    pid_ = Spawn(program, root_);
    // Up to 500 tries 20 ms apart, about ten seconds. ready_ stays false if the host exits or
    // never opens the device.
    for (int i = 0; i < 500 && !ready_ && Alive(); ++i) {
        ready_ = cv::devio::DeviceHandle::Open("\\\\.\\cvdrv") != nullptr;
        if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

DriverHostProcess::~DriverHostProcess() {
    Stop();
    if (!ownsRoot_) return;
    ::unsetenv("CRYVANE_ROOT");
    std::filesystem::remove_all(root_);
}

void DriverHostProcess::Kill() {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
}

bool DriverHostProcess::Alive() {
    int status = 0;
    // waitpid returns 0 only while the child still runs; any other result, an error included,
    // counts as ended.
    if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != 0) {
        pid_ = -1;  // ended (and reaped)
        return false;
    }
    return true;
}

int DriverHostProcess::Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = WaitFor(pid_, 30);
    if (status == -1) {
        // A host that cannot even end on SIGKILL (a thread of it waits on its
        // own disks) is left behind rather than hanging the test.
        ::kill(pid_, SIGKILL);
        WaitFor(pid_, 10);
    }
    pid_ = -1;
    return status;
}

int DriverHostProcess::WaitExit() {
    // pid_ is kept on timeout so a later Stop can still signal the host.
    const int status = WaitFor(pid_, 30);
    if (status != -1) pid_ = -1;
    return status;
}

std::string DriverHostProcess::LogText() const {
    std::ifstream in(root_ / "cvdrv.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int DriverHostProcess::RunSecondInstance(const std::string& program) const {
    const pid_t pid = Spawn(program, root_);
    const int status = WaitFor(pid, 10);
    // A second instance still running after ten seconds is killed and reaped, so no zombie is left
    // behind.
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    return status;
}

}  // namespace cvdrv::testing

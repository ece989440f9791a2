#include "platform/services/daemon_launcher.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>

extern char** environ;

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc::detail {
namespace {

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
    bool valid() const { return read >= 0 && write >= 0; }
};

[[noreturn]] void ReportErrnoAndExit(int fd) {
    const int err = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &err, sizeof err);
    ::_exit(127);
}

// In the grandchild: becomes the daemon and, once the caller has
// identified it (a byte on goFd), executes the program. Only
// async-signal-safe calls from here on; everything was prepared by the caller.
[[noreturn]] void BecomeDaemon(char* const* argv, char* const* envp, const char* logPath, int errorFd, int goFd) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (::setsid() < 0 || ::chdir("/") != 0) ReportErrnoAndExit(errorFd);
    ::umask(022);
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(logPath, O_WRONLY | O_APPEND | O_CREAT, 0640);
    if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
        ReportErrnoAndExit(errorFd);
    }
    // Nothing of the caller's (sockets, hive locks, other files) reaches the daemon.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    // A program that ends at once would otherwise be gone before the caller
    // knows it, and its start would look like a crash. No byte: the caller
    // gave the start up.
    char go = 0;
    ssize_t got = 0;
    do {
        got = ::read(goFd, &go, 1);
    } while (got < 0 && errno == EINTR);
    if (got != 1) ::_exit(127);
    ::execve(argv[0], argv, envp);
    ReportErrnoAndExit(errorFd);
}

bool ReadAll(int fd, void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, static_cast<char*>(data) + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The caller's environment with the service's name set (built before fork:
// setenv is not safe while other threads run).
std::vector<std::string> DaemonEnvironment(std::string_view name) {
    const std::string prefix = std::string(kServiceNameVariable) + "=";
    std::vector<std::string> env;
    for (char** entry = environ; *entry; ++entry) {
        if (!std::string_view(*entry).starts_with(prefix)) env.emplace_back(*entry);
    }
    env.push_back(prefix + std::string(name));
    return env;
}

std::vector<char*> Pointers(const std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (const auto& word : words) pointers.push_back(const_cast<char*>(word.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

uint32_t LaunchDaemon(std::string_view name, const std::vector<std::string>& command, ProcessIdentity& out) {
    if (command.empty()) return win32::kInvalidParameter;
    const auto argv = Pointers(command);
    const auto environment = DaemonEnvironment(name);
    const auto envp = Pointers(environment);
    const std::string logPath = ServiceLogPath(name).string();
    std::error_code ec;
    std::filesystem::create_directories(ServiceLogPath(name).parent_path(), ec);

    Pipe pidPipe, execPipe, goPipe;
    if (!pidPipe.valid() || !execPipe.valid() || !goPipe.valid()) return Win32ErrorFromErrno(errno);
    const pid_t child = ::fork();
    if (child < 0) return Win32ErrorFromErrno(errno);
    if (child == 0) {
        goPipe.CloseWrite();  // the caller's alone: its end is the daemon's end of file
        const pid_t daemon = ::fork();
        if (daemon == 0) BecomeDaemon(argv.data(), envp.data(), logPath.c_str(), execPipe.write, goPipe.read);
        [[maybe_unused]] const ssize_t n = ::write(pidPipe.write, &daemon, sizeof daemon);
        ::_exit(daemon < 0 ? 1 : 0);
    }
    pidPipe.CloseWrite();
    execPipe.CloseWrite();
    goPipe.CloseRead();
    pid_t daemon = -1;
    const bool gotPid = ReadAll(pidPipe.read, &daemon, sizeof daemon) && daemon > 0;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!gotPid) return win32::kGenFailure;
    // Identified while it waits for the go, before exec can fail or the
    // program end and let the pid go.
    ProcessIdentity identity;
    const bool identified = IdentifyProcess(daemon, identity);
    if (identified) {
        const char go = 1;
        [[maybe_unused]] const ssize_t n = ::write(goPipe.write, &go, 1);
    }
    goPipe.CloseWrite();
    int execError = 0;
    if (ReadAll(execPipe.read, &execError, sizeof execError)) return Win32ErrorFromErrno(execError);
    if (!identified) return kErrorProcessAborted;
    out = identity;
    return win32::kSuccess;
}

}  // namespace cv::svc::detail

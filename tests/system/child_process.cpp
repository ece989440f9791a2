#include "tests/system/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/scoped_state_root.h"

namespace cv::system_test {
namespace {

// A child stuck in uninterruptible disk I/O is not reaped until that I/O
// fails; it is left behind rather than hanging the test.
void Reap(pid_t child, int seconds) {
    for (int i = 0; i < seconds * 10 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
}

// Forks a child that becomes `uid` (0: stays this process's user) with the
// supplementary `groups`, and writes body()'s result to `result`.
pid_t Spawn(uid_t uid, const std::function<uint32_t()>& body, int result[2], const std::vector<gid_t>& groups = {}) {
    if (uid != 0) cv::test::MakeRuntimeFolder(uid);  // as the user's login would
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (uid != 0 && (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) {
            ::_exit(1);
        }
        const uint32_t value = body();
        ::_exit(::write(result[1], &value, sizeof value) == sizeof value ? 0 : 1);
    }
    ::close(result[1]);
    return child;
}

// The child's result, waiting up to `seconds`; the child is killed after that.
uint32_t Collect(pid_t child, int result, int seconds) {
    pollfd ready{result, POLLIN, 0};
    uint32_t value = kChildTimedOut;
    if (child < 0 || ::poll(&ready, 1, seconds * 1000) != 1 || ::read(result, &value, sizeof value) != sizeof value) {
        value = kChildTimedOut;
        if (child > 0) ::kill(child, SIGKILL);
    }
    ::close(result);
    if (child > 0) Reap(child, seconds);
    return value;
}

}  // namespace

uint32_t InChild(int seconds, const std::function<uint32_t()>& body, uid_t uid, const std::vector<gid_t>& groups) {
    int result[2];
    if (::pipe(result) != 0) return kChildTimedOut;
    return Collect(Spawn(uid, body, result, groups), result[0], seconds);
}

UserProcess::UserProcess(uid_t uid, const std::function<uint32_t(const std::function<bool()>&)>& body, int seconds)
    : seconds_(seconds) {
    int result[2], stop[2];
    if (::pipe(result) != 0) return;
    if (::pipe(stop) != 0) {
        ::close(result[0]);
        ::close(result[1]);
        return;
    }
    pid_ = Spawn(
        uid,
        [&] {
            ::close(stop[1]);
            const std::function<bool()> stopping = [fd = stop[0]] {
                pollfd closed{fd, POLLIN, 0};
                return ::poll(&closed, 1, 0) == 1;
            };
            return body(stopping);
        },
        result);
    ::close(stop[0]);
    stop_ = stop[1];
    result_ = result[0];
}

UserProcess::~UserProcess() { Finish(); }

uint32_t UserProcess::Finish() {
    if (finished_ || pid_ < 0) return value_;
    finished_ = true;
    ::close(stop_);
    value_ = Collect(pid_, result_, seconds_);
    return value_;
}

bool HasEnded(pid_t pid) {
    const std::string folder = "/proc/" + std::to_string(pid);
    std::ifstream stat(folder + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t name = text.rfind(')');
    if (name == std::string::npos || name + 2 >= text.size() || text[name + 2] != 'Z') return false;
    // A killed process whose first thread ended is a zombie while another
    // thread of it still waits (in the kernel, on a disk): not ended.
    std::error_code error;
    size_t threads = 0;
    for (auto at = std::filesystem::directory_iterator(folder + "/task", error);
         !error && at != std::filesystem::directory_iterator(); at.increment(error)) {
        ++threads;
    }
    return threads <= 1;
}

bool AwaitEnd(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100 && !HasEnded(pid); ++i) ::usleep(10000);
    return HasEnded(pid);
}

size_t ResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

int RunProgram(const std::vector<std::string>& arguments, std::string* output, std::string* errors) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // Standard output (1) and error (2) into the strings asked for.
    std::string* targets[] = {output, errors};
    int pipes[2][2] = {{-1, -1}, {-1, -1}};
    for (int i = 0; i < 2; ++i) {
        if (targets[i] != nullptr && ::pipe2(pipes[i], O_CLOEXEC) != 0) return -1;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < 2; ++i) {
            if (targets[i] != nullptr) ::dup2(pipes[i][1], i + 1);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    // Both read together: a child filling one pipe never waits on the other.
    pollfd reading[2];
    nfds_t open = 0;
    std::string* readInto[2];
    for (int i = 0; i < 2; ++i) {
        if (targets[i] == nullptr) continue;
        ::close(pipes[i][1]);
        reading[open] = {pipes[i][0], POLLIN, 0};
        readInto[open++] = targets[i];
    }
    while (open > 0) {
        if (::poll(reading, open, -1) < 0) {
            if (errno == EINTR) continue;
            for (nfds_t i = 0; i < open; ++i) ::close(reading[i].fd);
            break;
        }
        for (nfds_t i = 0; i < open; ++i) {
            if (reading[i].revents == 0) continue;
            char buffer[256];
            const ssize_t n = ::read(reading[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                readInto[i]->append(buffer, size_t(n));
                continue;
            }
            ::close(reading[i].fd);
            reading[i] = reading[open - 1];
            readInto[i] = readInto[--open];
            break;
        }
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace cv::system_test

#include "tests/system/child_process.h"

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cv::system_test {
namespace {

// A child stuck in uninterruptible disk I/O is not reaped until that I/O
// fails; it is left behind rather than hanging the test.
void Reap(pid_t child, int seconds) {
    for (int i = 0; i < seconds * 10 && ::waitpid(child, nullptr, WNOHANG) == 0; ++i) ::usleep(100000);
}

}  // namespace

uint32_t InChild(int seconds, const std::function<uint32_t()>& body, uid_t uid) {
    int result[2];
    if (::pipe(result) != 0) return kChildTimedOut;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(result[0]);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
        const uint32_t value = body();
        ::_exit(::write(result[1], &value, sizeof value) == sizeof value ? 0 : 1);
    }
    ::close(result[1]);
    pollfd ready{result[0], POLLIN, 0};
    uint32_t value = kChildTimedOut;
    if (child < 0 || ::poll(&ready, 1, seconds * 1000) != 1 || ::read(result[0], &value, sizeof value) != sizeof value) {
        value = kChildTimedOut;
        if (child > 0) ::kill(child, SIGKILL);
    }
    ::close(result[0]);
    if (child > 0) Reap(child, seconds);
    return value;
}

int RunProgram(const std::vector<std::string>& arguments, std::string* output) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (output != nullptr && ::pipe(out) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        if (output != nullptr) ::dup2(out[1], 1);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    if (output != nullptr) {
        ::close(out[1]);
        char buffer[256];
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) output->append(buffer, size_t(n));
        ::close(out[0]);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace cv::system_test

#include "tests/tokens/harness_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace cv::token_test {

namespace {

constexpr int kAnswerWaitMs = 60000;
constexpr int kExitWaitTenths = 100;

}  // namespace

HarnessProcess::HarnessProcess(const TokenInstallation& installation, HarnessOptions options) {
    // A harness that died must fail the test, not end it with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    const std::string program = installation.harness().string();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        if (options.uid != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(options.uid) != 0 || ::setuid(options.uid) != 0)) {
            ::_exit(126);
        }
        if (options.lockedMemoryLimit) {
            const rlimit limit{*options.lockedMemoryLimit, *options.lockedMemoryLimit};
            if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(126);
        }
        if (options.gui) {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(program.c_str(), program.c_str(), "gui", nullptr);
        } else {
            ::execl(program.c_str(), program.c_str(), nullptr);
        }
        ::_exit(127);
    }
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    output_ = output[0];
}

HarnessProcess::~HarnessProcess() {
    // One that ended during the test did so as the test meant (a crash it
    // caused) or has failed it already; one that ends now must end well, so
    // that sanitizer findings at its exit are seen.
    int status = 0;
    const bool endedBefore = pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_;
    if (endedBefore) pid_ = -1;
    if (input_ >= 0) ::close(input_);
    for (int i = 0; pid_ > 0 && i < kExitWaitTenths; ++i) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the harness ended with status " << status;
        } else {
            ::usleep(100000);
        }
    }
    Kill();
    if (output_ >= 0) ::close(output_);
}

void HarnessProcess::Send(const std::string& command) {
    const std::string line = command + "\n";
    if (input_ >= 0) (void)!::write(input_, line.data(), line.size());
}

std::string HarnessProcess::Answer() {
    for (;;) {
        if (const size_t end = pending_.find('\n'); end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        pollfd ready{output_, POLLIN, 0};
        char buffer[4096];
        if (output_ < 0 || ::poll(&ready, 1, kAnswerWaitMs) != 1) return {};
        const ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) return {};
        pending_.append(buffer, size_t(got));
    }
}

std::string HarnessProcess::Run(const std::string& command) {
    Send(command);
    return Answer();
}

void HarnessProcess::Kill() {
    // Not reaped yet, so the pid is still this child's.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
}

std::string AwaitDialog(HarnessProcess& harness) {
    std::string shown = "none";
    WaitFor([&] { return (shown = harness.Run("dialog")) != "none"; });
    return shown;
}

}  // namespace cv::token_test

#include "tests/tokens/harness_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/address_sanitizer.h"
#include "tests/support/scoped_state_root.h"

namespace cv::token_test {

namespace {

constexpr int kAnswerWaitMs = 60000;
constexpr int kExitWaitTenths = 100;
char kGuiArgument[] = "gui";

// This process's environment with the given variables set.
std::vector<std::string> Environment(const std::vector<std::pair<std::string, std::string>>& set) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string entry = *variable;
        const std::string name = entry.substr(0, entry.find('='));
        if (std::none_of(set.begin(), set.end(), [&](const auto& given) { return given.first == name; })) {
            variables.push_back(entry);
        }
    }
    for (const auto& [name, value] : set) variables.push_back(name + "=" + value);
    return variables;
}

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
    // Built before the fork: the child only calls what is safe after it.
    if (options.gui) options.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
#if defined(CV_ADDRESS_SANITIZER)
    // clang 14's leak check reads the thread-local blocks of libraries the
    // harness loaded and unloaded (every plug-in build) from stale records
    // and crashes, depending on heap layout, and without those blocks it
    // reports what glib and the loader keep there. The harness runs without
    // it; address and undefined-behaviour checks stay on.
    options.environment.emplace_back("LSAN_OPTIONS", "detect_leaks=0");
#endif
    std::vector<std::string> variables = Environment(options.environment);
    std::vector<char*> environment;
    for (std::string& variable : variables) environment.push_back(variable.data());
    environment.push_back(nullptr);
    if (options.uid != 0) cv::test::MakeRuntimeFolder(options.uid);  // as the user's login would
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(input[0], 0);
        ::dup2(output[1], 1);
        if (options.uid != 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(options.uid) != 0 || ::setuid(options.uid) != 0)) {
            ::_exit(126);
        }
        if (!options.workingFolder.empty() && ::chdir(options.workingFolder.c_str()) != 0) ::_exit(126);
        if (options.lockedMemoryLimit) {
            const rlimit limit{*options.lockedMemoryLimit, *options.lockedMemoryLimit};
            if (::setrlimit(RLIMIT_MEMLOCK, &limit) != 0) ::_exit(126);
        }
        char* const arguments[] = {const_cast<char*>(program.c_str()), options.gui ? kGuiArgument : nullptr, nullptr};
        ::execve(program.c_str(), arguments, environment.data());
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

std::string AwaitDialog(HarnessProcess& harness, const std::string& expected) {
    std::string shown = "none";
    WaitFor([&] {
        shown = harness.Run("dialog");
        return shown.empty() || (shown != "none" && shown.rfind(expected, 0) == 0);  // empty: it has ended
    });
    return shown;
}

}  // namespace cv::token_test

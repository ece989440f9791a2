#include "cvgina/helper_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "cvgina/helper_protocol.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/base/state_root.h"

extern char** environ;

namespace cv::logon {

namespace {

// How long a helper that answered may take to end before it is killed.
constexpr int kExitGraceMs = 5000;
constexpr int kExitPollMs = 10;

// The helper's environment: the caller's own, except in a set-user-id
// program, where the caller chose it; there the helper gets only the state
// root this process resolved and a fixed search path.
std::vector<std::string> HelperEnvironment() {
    std::vector<std::string> variables;
    if (getauxval(AT_SECURE) == 0) {
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) variables.emplace_back(*entry);
        return variables;
    }
    variables.push_back("CRYVANE_ROOT=" + cv::StateRoot().string());
    variables.emplace_back("PATH=/usr/sbin:/usr/bin:/sbin:/bin");
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& text : strings) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts the helper with its end of the pair as descriptor 3 and nothing else
// of this process open; its pid, or -1.
pid_t StartHelper(const std::filesystem::path& helper, int channel) {
    std::vector<std::string> arguments = {helper.string()};
    std::vector<std::string> environment = HelperEnvironment();
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // Only async-signal-safe calls from here on: the login program may have threads.
    if (channel == kHelperChannelFd) {
        ::fcntl(channel, F_SETFD, 0);
    } else if (::dup2(channel, kHelperChannelFd) != kHelperChannelFd) {
        ::_exit(127);
    }
    ::close_range(kHelperChannelFd + 1, ~0u, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Waits for the helper to end, killing it when it does not in time; its
// wait status, or -1 when someone else reaped it.
int Reap(pid_t pid, int graceMs) {
    int status = 0;
    for (int waited = 0; waited < graceMs; waited += kExitPollMs) {
        const pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) return status;
        if (ended < 0 && errno != EINTR) return -1;
        ::usleep(kExitPollMs * 1000);
    }
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

// Answers the helper's messages until its result; false when it fails,
// breaks the protocol, ends or falls silent (then `silent` is set).
bool Converse(int fd, const PamConversation& conversation, CNonCryptedLogger& log, LogonCredentials& credentials,
              bool& silent) {
    WipedBuffer message;
    if (!message.Allocate(kMaxHelperMessage)) {
        CV_NCLOG(log, 0, "Not enough memory to allocate %d bytes\n", static_cast<int>(kMaxHelperMessage));
        return false;
    }
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kHelperSilenceMs);
        if (polled < 0 && errno == EINTR) continue;
        if (polled == 0) {
            silent = true;
            CV_NCLOG(log, 0, "The token helper did not answer in %d seconds; killing it\n", kHelperSilenceMs / 1000);
            return false;
        }
        const ssize_t size = ::recv(fd, message.Data(), message.Size(), MSG_TRUNC);
        if (size < 0 && errno == EINTR) continue;
        if (size <= 0 || static_cast<size_t>(size) > message.Size()) {
            CV_NCLOG(log, 0, "The token helper ended without an answer\n");
            return false;
        }
        const uint8_t* payload = message.Data() + 1;
        const size_t payloadSize = static_cast<size_t>(size) - 1;
        switch (static_cast<HelperMessage>(message.Data()[0])) {
            case HelperMessage::AskPin: {
                const WipedBuffer pin = conversation.AskPin(payloadSize == 1 && payload[0] != 0);
                const size_t length = pin.Empty() ? 0 : pin.Size() - 1;
                if (!SendMessage(fd, HelperMessage::Pin, pin.Data(), length)) return false;
                break;
            }
            case HelperMessage::ShowError: {
                const std::string text(reinterpret_cast<const char*>(payload), payloadSize);
                conversation.ShowError(text.c_str());
                break;
            }
            case HelperMessage::Result:
                return payloadSize > 1 && payload[0] == 1 && ParseResult(payload + 1, payloadSize - 1, credentials);
            default: CV_NCLOG(log, 0, "The token helper sent an unknown message\n"); return false;
        }
    }
}

}  // namespace

bool RunHelper(const std::filesystem::path& helper, const PamConversation& conversation, CNonCryptedLogger& log,
               LogonCredentials& credentials) {
    credentials = {};
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        CV_NCLOG(log, 0, "Failed to create the token helper's channel: %d\n", errno);
        return false;
    }
    const pid_t pid = StartHelper(helper, pair[1]);
    ::close(pair[1]);
    if (pid < 0) {
        CV_NCLOG(log, 0, "Failed to start the token helper: %d\n", errno);
        ::close(pair[0]);
        return false;
    }
    bool silent = false;
    const bool verified = Converse(pair[0], conversation, log, credentials, silent);
    ::close(pair[0]);
    const int status = Reap(pid, silent ? 0 : kExitGraceMs);
    if (status >= 0 && WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
        CV_NCLOG(log, 0, "The token helper crashed with signal %d\n", WTERMSIG(status));
    }
    if (!verified) credentials = {};
    return verified;
}

}  // namespace cv::logon

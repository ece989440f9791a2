#include "platform/diskexport/connection_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <future>

namespace cv::diskexport_detail {
namespace {

// Sent to the watch when the sentinel thread ends; the watch then looks
// whether that thread is really gone (another sender changes nothing).
constexpr int kDeathSignal = SIGUSR1;

std::error_code LastError() { return std::error_code(errno, std::system_category()); }

void CloseRange(int first, int last) {
    if (first <= last) ::syscall(SYS_close_range, unsigned(first), unsigned(last), 0u);
}

bool ThreadGone(pid_t process, pid_t thread) {
    return ::syscall(SYS_tgkill, process, thread, 0) != 0 && errno == ESRCH;
}

void Ignore(int) {}

// The watch's process, forked by the sentinel thread. Only async-signal-safe
// calls: the host's other threads may hold any lock at the fork.
[[noreturn]] void Watch(int root, const char* rootLink, int standDown, pid_t host, pid_t sentinel) {
    // Above all /dev/fuse: the watch must not keep the connection up.
    const int low = std::min(root, standDown), high = std::max(root, standDown);
    CloseRange(3, low - 1);
    CloseRange(low + 1, high - 1);
    CloseRange(high + 1, ~0U >> 1);
    ::prctl(PR_SET_NAME, "cvdisk-watch", 0, 0, 0);
    // None of the host's handlers (they are the host's code): a stop signal
    // to the host's process group ends the watch quietly.
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &action, nullptr);
    }
    action.sa_handler = Ignore;
    ::sigaction(kDeathSignal, &action, nullptr);
    // The death signal is taken only inside ppoll, so that it cannot come
    // between the look at the sentinel thread and the wait.
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, kDeathSignal);
    sigemptyset(&waiting);
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    ::prctl(PR_SET_PDEATHSIG, kDeathSignal, 0, 0, 0);
    // The sentinel may have ended before the signal was asked for.
    while (!ThreadGone(host, sentinel)) {
        pollfd order{standDown, POLLIN, 0};
        const int ready = ::ppoll(&order, 1, nullptr, &waiting);
        // A byte, or the host closed its end: the folder was taken down in order.
        if (ready > 0) ::_exit(0);
        if (ready < 0 && errno != EINTR) ::_exit(1);
    }
    // Through the root's descriptor: this mount and no later one on the
    // folder. No request reaches the connection on the way.
    ::umount2(rootLink, MNT_FORCE);
    ::_exit(0);
}

}  // namespace

ConnectionWatch::~ConnectionWatch() { Stop(); }

std::error_code ConnectionWatch::Start(const std::filesystem::path& folder) {
    if (sentinel_.joinable()) return std::make_error_code(std::errc::connection_already_in_progress);
    const int root = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return LastError();
    int order[2];
    if (::pipe2(order, O_CLOEXEC) != 0) {
        const std::error_code error = LastError();
        ::close(root);
        return error;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (wake_ < 0) {
        const std::error_code error = LastError();
        for (const int fd : {root, order[0], order[1]}) ::close(fd);
        return error;
    }
    // The watch's process, or the negated errno of a failed fork.
    std::promise<int> forked;
    std::future<int> watch = forked.get_future();
    sentinel_ = std::thread([this, root, order, &forked] {
        char rootLink[64];
        std::snprintf(rootLink, sizeof rootLink, "/proc/self/fd/%d", root);
        const pid_t host = ::getpid();
        const pid_t self = pid_t(::syscall(SYS_gettid));
        const pid_t child = ::fork();
        if (child == 0) Watch(root, rootLink, order[0], host, self);
        const int error = errno;
        ::close(root);
        ::close(order[0]);
        if (child < 0) {
            ::close(order[1]);
            forked.set_value(-error);
            return;
        }
        forked.set_value(child);
        Sentinel(child, order[1]);
    });
    const int started = watch.get();
    if (started < 0) {
        sentinel_.join();
        ::close(wake_);
        wake_ = -1;
        return std::error_code(-started, std::system_category());
    }
    return {};
}

// Waits, as the thread whose end the watch hears of, until Stop() (a killed
// host's threads end however they wait here); then tells the watch to end.
void ConnectionWatch::Sentinel(pid_t watch, int standDown) {
    uint64_t woken = 0;
    while (::read(wake_, &woken, sizeof woken) < 0 && errno == EINTR) {
    }
    const char byte = 0;
    while (::write(standDown, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(standDown);
    // Before this thread ends: its end would tell the watch to act.
    while (::waitpid(watch, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void ConnectionWatch::Stop() {
    if (!sentinel_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wake_, &one, sizeof one);
    sentinel_.join();
    ::close(wake_);
    wake_ = -1;
}

}  // namespace cv::diskexport_detail

#include "platform/diskexport/session_workers.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace cv::diskexport_detail {
namespace {

// The buffer of the worker running on this thread.
thread_local fuse_buf* tReceived = nullptr;

}  // namespace

ReceivedFrame TakeReceivedFrame(const void* inside) {
    fuse_buf* buf = tReceived;
    if (buf == nullptr || buf->mem == nullptr) return {};
    const auto begin = reinterpret_cast<uintptr_t>(buf->mem), at = reinterpret_cast<uintptr_t>(inside);
    if (at < begin || at >= begin + buf->size) return {};
    ReceivedFrame frame(buf->mem);
    // libfuse allocates the next one when it reads the next request.
    buf->mem = nullptr;
    return frame;
}

SessionWorkers::~SessionWorkers() { Stop(); }

std::error_code SessionWorkers::Start(fuse_session* session, unsigned count) {
    const int fd = fuse_session_fd(session);
    // Non-blocking: a thread that wakes may still find the request taken.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::error_code(errno, std::system_category());
    }
    stop_event_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_event_ < 0) {
        return std::error_code(errno, std::system_category());
    }
    session_ = session;
    for (unsigned i = 0; i < count; ++i) {
        const int set = WaitSet();
        if (set < 0) {
            const std::error_code error(errno, std::system_category());
            Stop();
            return error;
        }
        threads_.emplace_back([this, set] { Serve(set); });
    }
    return {};
}

// Each thread waits through an epoll set of its own; the session is in each
// set as exclusive, so a request wakes one waiting thread, not all of them.
int SessionWorkers::WaitSet() const {
    const int set = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event session{};
    session.events = EPOLLIN | EPOLLEXCLUSIVE;
    session.data.fd = fuse_session_fd(session_);
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stop_event_;
    if (set >= 0 && (::epoll_ctl(set, EPOLL_CTL_ADD, session.data.fd, &session) != 0 ||
                     ::epoll_ctl(set, EPOLL_CTL_ADD, stop_event_, &stop) != 0)) {
        const int error = errno;
        ::close(set);
        errno = error;
        return -1;
    }
    return set;
}

void SessionWorkers::Serve(int set) {
    fuse_buf buf{};
    tReceived = &buf;
    for (;;) {
        epoll_event events[2];
        const int ready = ::epoll_wait(set, events, 2, -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        bool stop = false;
        for (int i = 0; i < ready; ++i) {
            stop = stop || events[i].data.fd == stop_event_ || (events[i].events & (EPOLLERR | EPOLLHUP)) != 0;
        }
        if (stop) {
            break;
        }
        const int received = fuse_session_receive_buf(session_, &buf);
        if (received == -EAGAIN || received == -EINTR) {
            continue;
        }
        if (received <= 0) {  // 0: the file system was unmounted
            break;
        }
        fuse_session_process_buf(session_, &buf);
    }
    tReceived = nullptr;
    ::close(set);
    std::free(buf.mem);
}

void SessionWorkers::Stop() {
    if (stop_event_ < 0) {
        return;
    }
    const uint64_t one = 1;
    // The event stays signalled, so every thread sees it.
    [[maybe_unused]] ssize_t written = ::write(stop_event_, &one, sizeof(one));
    for (auto& thread : threads_) {
        thread.join();
    }
    threads_.clear();
    ::close(stop_event_);
    stop_event_ = -1;
    session_ = nullptr;
}

}  // namespace cv::diskexport_detail

#include "platform/diskexport/session_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace cv::diskexport_detail {

SessionWorkers::~SessionWorkers() {
    Stop();
}

std::error_code SessionWorkers::Start(fuse_session* session, unsigned count) {
    const int fd = fuse_session_fd(session);
    // Non-blocking: several threads wake for one request and only one gets it.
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
        threads_.emplace_back([this] { Serve(); });
    }
    return {};
}

void SessionWorkers::Serve() {
    fuse_buf buf {};
    for (;;) {
        pollfd fds[2] = {{fuse_session_fd(session_), POLLIN, 0}, {stop_event_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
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

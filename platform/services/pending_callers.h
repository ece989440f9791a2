#pragma once
// Connections to a service's control socket whose request has not come yet.
// They are waited for together, each for at most 5 s, and a user has at most
// 8 of them at once: a caller that connects and sends nothing holds up no
// other caller's control, root's stop included.
#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/services/control_channel.h"

namespace cv::svc::detail {

class PendingCallers {
public:
    PendingCallers() = default;
    ~PendingCallers();
    PendingCallers(const PendingCallers&) = delete;
    PendingCallers& operator=(const PendingCallers&) = delete;

    // Takes every waiting connection; one over its user's bound (or, for a
    // user other than root, over the bound of all) is closed at once.
    void AcceptAll(int listenFd);
    // Appends a poll entry per connection and gives poll's timeout in
    // milliseconds: until the nearest deadline, -1 when none waits.
    int AddToPoll(std::vector<pollfd>& fds) const;
    // After poll, with the entries AddToPoll appended from `first` on: passes
    // each request that came to `serve`, which answers it, and closes the
    // connections that sent something else, ended or are out of time.
    void Serve(const std::vector<pollfd>& fds, size_t first, const std::function<void(PendingControl&)>& serve);

private:
    struct Caller {
        int fd;
        uid_t uid;
        std::chrono::steady_clock::time_point deadline;
    };
    std::vector<Caller> callers_;
};

}  // namespace cv::svc::detail

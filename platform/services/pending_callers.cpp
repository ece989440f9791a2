/*
 * Keeps the connections accepted on a control socket until each one sends its request or runs out
 * of time. AcceptAll adds connections within a per-user and a total bound. AddToPoll appends them
 * after the caller's own poll entries and computes the timeout. Serve is called after poll with
 * the same vector; it hands ready requests to a callback and closes the other finished
 * connections, while the rest carry over to the next round.
 */
#include "platform/services/pending_callers.h"

#include <unistd.h>

#include <algorithm>

namespace cv::svc::detail {
namespace {

// How long a connected caller may take to send its request.
constexpr std::chrono::seconds kRequestTime{5};
// Connections waiting for their request: per user, and of all users but root.
constexpr size_t kPerUser = 8;
// Root is exempt from this total, so root is limited by kPerUser only: with 64 connections from
// other users waiting, root can still add up to 8.
constexpr size_t kAll = 64;

}  // namespace

// Connections still waiting when the set is destroyed are closed unanswered.
PendingCallers::~PendingCallers() {
    for (const Caller& caller : callers_) ::close(caller.fd);
}

void PendingCallers::AcceptAll(int listenFd) {
    uid_t uid = 0;
    // Accepts until AcceptCaller returns a negative descriptor; uid is filled for each connection.
    for (int fd; (fd = AcceptCaller(listenFd, uid)) >= 0;) {
        const auto own = std::count_if(callers_.begin(), callers_.end(), [&](const Caller& c) { return c.uid == uid; });
        if (size_t(own) >= kPerUser || (uid != 0 && callers_.size() >= kAll)) {
            ::close(fd);
            continue;
        }
        callers_.push_back({fd, uid, std::chrono::steady_clock::now() + kRequestTime});
    }
}

int PendingCallers::AddToPoll(std::vector<pollfd>& fds) const {
    if (callers_.empty()) return -1;
    auto nearest = callers_.front().deadline;
    for (const Caller& caller : callers_) {
        fds.push_back({caller.fd, POLLIN, 0});
        nearest = std::min(nearest, caller.deadline);
    }
    // Rounding up keeps poll from waking before the deadline: 1.2 ms left gives 2. A deadline
    // already passed gives 0, so poll returns at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - std::chrono::steady_clock::now());
    return int(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

void PendingCallers::Serve(const std::vector<pollfd>& fds, size_t first,
                           const std::function<void(PendingControl&)>& serve) {
    const auto now = std::chrono::steady_clock::now();
    std::vector<Caller> waiting;
    for (size_t i = 0; i < callers_.size(); ++i) {
        const Caller& caller = callers_[i];
        // Entries past those polled are connections accepted since.
        const short events = first + i < fds.size() ? fds[first + i].revents : 0;
        // A caller with no event and time left is kept; one with an event, or past its deadline,
        // is finished in this round.
        if (events == 0 && now < caller.deadline) {
            waiting.push_back(caller);
            continue;
        }
        PendingControl pending{caller.fd, caller.uid, {}};
        // A caller out of time with no event is closed without being read.
        if (events != 0 && ReadRequest(pending)) {
            serve(pending);
        }
        // The calls above may have set fd below 0; only a descriptor that is still non-negative is
        // closed here.
        if (pending.fd >= 0) ::close(pending.fd);
    }
    callers_ = std::move(waiting);
}

}  // namespace cv::svc::detail

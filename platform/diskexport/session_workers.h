#pragma once
// The threads serving one FUSE session. Our handlers never block (backends
// answer later), so a few threads suffice. Each waits on the session and on a
// stop event, so Stop() never needs a request to reach us: a host that is its
// own file system's server must not wait on itself.
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

class SessionWorkers {
public:
    SessionWorkers() = default;
    ~SessionWorkers();  // Stop()
    SessionWorkers(const SessionWorkers&) = delete;
    SessionWorkers& operator=(const SessionWorkers&) = delete;

    std::error_code Start(fuse_session* session, unsigned count);
    // Ends and joins every thread; requests not yet read stay in the kernel.
    void Stop();

private:
    void Serve();

    fuse_session* session_ = nullptr;
    int stop_event_ = -1;
    std::vector<std::thread> threads_;
};

}  // namespace cv::diskexport_detail

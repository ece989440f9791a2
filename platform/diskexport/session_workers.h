#pragma once
// The threads serving one FUSE session. Our handlers never block (backends
// answer later), so a few threads suffice. Each waits on the session and on a
// stop event, so Stop() never needs a request to reach us: a host that is its
// own file system's server must not wait on itself. A request wakes one
// waiting thread.
#include <system_error>
#include <thread>
#include <vector>

#include "platform/diskexport/data_buffer.h"
#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

// The buffer that the request being handled on this worker thread was read
// into, handed over whole when `inside` points into it; the thread reads its
// next request into a new one. Null on any other thread or pointer.
ReceivedFrame TakeReceivedFrame(const void* inside);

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
    int WaitSet() const;
    void Serve(int set);

    fuse_session* session_ = nullptr;
    int stop_event_ = -1;
    std::vector<std::thread> threads_;
};

}  // namespace cv::diskexport_detail

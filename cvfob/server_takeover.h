#pragma once
// A client handle's background bid for the server role: once a second it
// takes the global mutex when it is free at that moment (a busy round is
// skipped) and becomes its plug-in's server when no process serves it, so
// token changes are still signalled after the serving process has ended
// while watchers hold their handles. Ends once the handle serves.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

struct CvfobHandleData;

namespace cvfob {

class ServerTakeover {
public:
    // Starts the thread; null when it cannot start (the handle then takes
    // the role over at its next call only).
    static std::unique_ptr<ServerTakeover> Start(CvfobHandleData& handle);
    // Stops the thread and waits for it; the handle's owner calls it before
    // anything else of the handle goes.
    ~ServerTakeover();
    ServerTakeover(const ServerTakeover&) = delete;
    ServerTakeover& operator=(const ServerTakeover&) = delete;

private:
    explicit ServerTakeover(CvfobHandleData& handle) : handle_(handle) {}
    void Run();
    // One round; true when the handle serves now.
    bool Bid();

    CvfobHandleData& handle_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace cvfob

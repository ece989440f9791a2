#pragma once
// A client handle's background bid for the server role: once a second it
// takes the global mutex when it is free at that moment (a busy round is
// skipped) and becomes its plug-in's server when no process serves it, so
// token changes are still signalled after the serving process has ended
// while watchers hold their handles. Ends once the handle serves.
#include <memory>

#include "cvfob/periodic_task.h"

struct CvfobHandleData;

namespace cvfob {

class ServerTakeover {
public:
    // Starts the bids; null when the thread cannot start (the handle then
    // takes the role over at its next call only). The handle's owner ends
    // them before anything else of the handle goes.
    static std::unique_ptr<ServerTakeover> Start(CvfobHandleData& handle);

private:
    PeriodicTask task_;
};

}  // namespace cvfob

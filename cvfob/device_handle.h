#pragma once
// A device handle (CvfobHandle): the plug-in it was opened for, its settings,
// the selected token and PIN cache, the plug-in's server when this handle
// serves it, and else its bid for the server role. Changed only under the
// global mutex.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cvfob/cvfob_api.h"
#include "cvfob/server_takeover.h"
#include "cvfob/token_server.h"
#include "platform/memory/locked_memory.h"

struct CvfobHandleData {
    std::string plugin;  // as given to CvfobOpenDevice
    std::vector<uint8_t> settings;
    uint32_t capabilities = 0;  // from the probe at open time
    char currentToken[kCvtNameSize] = {};
    cv::mem::LockedBuffer pinCache;              // kCvtPinSize bytes from the first CvfobEnterPIN
    std::string serverName;                      // the socket path of this plug-in's server for this user and settings
    std::unique_ptr<cvfob::TokenServer> server;  // while this handle serves the plug-in
    std::unique_ptr<cvfob::ServerTakeover> takeover;  // while it is a client
};

namespace cvfob {

// Probes the plug-in and makes a handle with a private copy of the settings:
// 2 for a plug-in that does not probe, 4 for a missing name or settings, 3
// without memory.
CvtStatus CreateHandle(CvfobHandle* out, const char* plugin, const void* settings, int settingsSize);

// Ends the bid for the server role or the server role (its threads, socket
// and plug-in) and frees the handle with its PIN cache wiped. NULL does
// nothing.
void DestroyHandle(CvfobHandle handle);

// kQuiet leaves out the log line of the usual outcome, another process
// serving (the background bid tries every second).
enum class Promotion { kLogged, kQuiet };

// Makes the handle its plug-in's server when no process of this user serves
// it yet: called on opening and before every server call, so a client takes
// over when the server has gone. 0 also when another process serves.
CvtStatus PromoteHandle(CvfobHandleData& handle, Promotion log = Promotion::kLogged);

}  // namespace cvfob

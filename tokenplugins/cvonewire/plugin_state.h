#pragma once
// The state of the 1-Wire plug-in in a process: the adapter settings in use,
// the TMEX library, a reload the library owes after a session handle above
// 0x80000, and the state buffer handed to every TMEX call. Made at the first
// use and kept until the process ends, as the plug-in itself is. The token
// server calls one entry point at a time; the settings dialog runs in
// processes without a server.
#include <cstdint>
#include <vector>

#include "platform/library/shared_library.h"
#include "tokenplugins/cvonewire/tmex_library.h"

namespace cvt::onewire {

// Adapter types of the settings block.
inline constexpr uint32_t kSerialE = 1;   // DS9097E for serial port
inline constexpr uint32_t kParallel = 2;  // DS1410E for parallel port
inline constexpr uint32_t kSerialU = 5;   // DS9097U for serial port

struct AdapterSettings {
    uint32_t type = 0;
    uint32_t port = 0;
};

struct PluginState {
    static PluginState& Instance();

    AdapterSettings settings;
    TmexLibrary library;
    bool reloadPending = false;
    std::vector<uint8_t> tmexState = std::vector<uint8_t>(kTmexStateSize, 0);
    // The resource library failed to load: CVT_GetInfo answers 2.
    bool initFailed = false;
    cv::lib::SharedLibrary resources;
};

}  // namespace cvt::onewire

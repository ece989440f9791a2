#pragma once
// The cipher host's process-wide state: the plug-ins, the context handles,
// whether the host is initialised, and the default plug-in for random data.
#include <mutex>

#include "cvcipher/context_handles.h"
#include "cvcipher/plugin_set.h"

namespace cvcipher {

struct HostState {
    // Serialises initialisation and end against each other.
    std::mutex lifecycle;
    bool initialised = false;
    PluginSet plugins;
    ContextHandles handles;

    std::mutex defaultLock;
    bool defaultSet = false;
    CryptGuid defaultPlugin{};
};

HostState& Host();

// A live handle's plug-in table and context; false when the handle is not allocated.
struct BoundContext {
    const CryptPluginTable* table = nullptr;
    CryptPluginContext context = 0;
    uint32_t plugin = 0;
};
bool LookupContext(CryptContextHandle handle, BoundContext& out);

}  // namespace cvcipher

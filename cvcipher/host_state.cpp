#include "cvcipher/host_state.h"

namespace cvcipher {

HostState& Host() {
    // Never destroyed: plug-ins must not be unloaded behind the back of
    // static destructors that may still call into them at process exit.
    static HostState* state = new HostState;
    return *state;
}

bool LookupContext(CryptContextHandle handle, BoundContext& out) {
    HostState& host = Host();
    ContextRef ref;
    if (!host.handles.Lookup(handle, ref) || ref.plugin >= host.plugins.size()) return false;
    out.table = &host.plugins.table(ref.plugin);
    out.context = ref.context;
    out.plugin = ref.plugin;
    return true;
}

}  // namespace cvcipher

/*
 * Makes the one process-wide PluginState at first use and never destroys it.
 */
#include "tokenplugins/cvonewire/plugin_state.h"

namespace cvt::onewire {

PluginState& PluginState::Instance() {
    static PluginState* state = new PluginState;
    return *state;
}

}  // namespace cvt::onewire

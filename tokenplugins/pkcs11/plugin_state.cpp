#include "tokenplugins/pkcs11/plugin_state.h"

namespace cvt::pkcs11 {

namespace {

PluginState* state = nullptr;

}  // namespace

PluginState::PluginState() : module_(ThisBuild()) {}

PluginState& PluginState::Instance() {
    if (state == nullptr) state = new PluginState;
    return *state;
}

bool PluginState::Release() {
    if (state == nullptr) return true;
    state->resources.Unload();
    if (state->module_.initialised()) return false;
    delete state;
    state = nullptr;
    return true;
}

}  // namespace cvt::pkcs11

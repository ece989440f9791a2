/*
 * Creates the process's single PluginState on first request and never deletes it.
 */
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

}  // namespace cvt::pkcs11

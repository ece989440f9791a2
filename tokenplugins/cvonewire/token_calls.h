#pragma once
// The 1-Wire plug-in's calls once their arguments are checked. Each token
// call opens its own session, selects the token's key and enters its object
// directory afresh: nothing is trusted from an earlier session, so a key
// swapped in between is never written.
#include <cstdint>

#include "cvfob/cvt_types.h"
#include "tokenplugins/cvonewire/plugin_state.h"

namespace cvt::onewire {

// CVT_Open: 4 without settings or of another size than 8; 5 for a type or
// port no adapter has; 6 without the library.
CvtStatus OpenPlugin(PluginState& state, const void* settings, int size);
void ClosePlugin(PluginState& state);

CvtStatus GetTokens(PluginState& state, void* buffer, int size, int* count, int* total);
CvtStatus InitToken(PluginState& state, const char* token);
CvtStatus GetObjects(PluginState& state, const char* token, void* buffer, int size, int* count, int* total);
CvtStatus GetObjectFlags(PluginState& state, const char* token, const char* object, uint32_t* flags);
CvtStatus ReadObject(PluginState& state, const char* token, const char* object, void* buffer, int bufferSize,
                     int* size);
CvtStatus WriteObject(PluginState& state, const char* token, const char* object, const void* data, int size);
CvtStatus DeleteObject(PluginState& state, const char* token, const char* object);

// The settings dialog's Test: whether a key answers on the line with these
// settings. The session is ended and the library unloaded again either way.
bool TestLine(PluginState& state, const AdapterSettings& settings);

}  // namespace cvt::onewire

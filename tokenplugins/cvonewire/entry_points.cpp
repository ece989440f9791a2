// The entry points of the 1-Wire token plug-in. Each checks its arguments
// and runs its call with every exception caught. The keys have no PIN:
// PINs are ignored, flags read as 0, and changing the PIN always fails.
#include "cvfob/cvt_plugin.h"
#include "tokenplugins/cvonewire/onewire_logger.h"
#include "tokenplugins/cvonewire/settings_dialog.h"
#include "tokenplugins/cvonewire/token_calls.h"
#include "tokenplugins/support/entry_checks.h"

using namespace cvt::onewire;
using cvt::Guarded;
using cvt::ValidList;
using cvt::ValidName;

namespace {

// Only the settings capability is advertised.
constexpr uint32_t kCapabilities = CVT_CAP_SETTINGS;

// Every entry point works on the one process-wide plug-in state.
PluginState& State() { return PluginState::Instance(); }

bool ValidObject(const char* token, const char* object) { return ValidName(token) && ValidName(object); }

}  // namespace

CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info) {
    // The failure flag set at load is reported only when info is given; a null info is left for
    // FillDeviceInfo to answer.
    if (info != nullptr && State().initFailed) return CVT_ERROR;
    return cvt::FillDeviceInfo(info, kDisplayName, kCapabilities);
}

CVT_ENTRY CvtStatus CVT_Settings(void* parent, const void* settings, int size, void* newSettings, int* newSize) {
    // The dialog gets a callback that tests the chosen adapter on the line before it is accepted.
    return Guarded(OnewireLogger(), "CVT_Settings", [&] {
        return RunSettingsDialog(parent, settings, size, newSettings, newSize,
                                 [](const AdapterSettings& chosen) { return TestLine(State(), chosen); });
    });
}

CVT_ENTRY CvtStatus CVT_Open(const void* settings, int size) {
    return Guarded(OnewireLogger(), "CVT_Open", [&] { return OpenPlugin(State(), settings, size); });
}

CVT_ENTRY CvtStatus CVT_Close(void) {
    // Close itself has no failure to report; only an exception caught by Guarded can change the
    // result.
    return Guarded(OnewireLogger(), "CVT_Close", [&] {
        ClosePlugin(State());
        return CVT_OK;
    });
}

CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total) {
    // Arguments are checked outside Guarded, so a bad call returns CVT_BAD_PARAMETER without
    // running the call or its logging wrapper.
    if (!ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_GetTokens", [&] { return GetTokens(State(), buffer, size, count, total); });
}

// Only the token name is checked; the PIN arguments and flags are ignored, as the keys have no
// PIN.
CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char*, const char*, int, int) {
    if (!ValidName(token)) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_InitToken", [&] { return InitToken(State(), token); });
}

// Always CVT_ERROR, whatever the arguments.
CVT_ENTRY CvtStatus CVT_ChangePin(const char*, const char*, const char*) { return CVT_ERROR; }

CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    // The flags pointer must be given, since the call writes through it.
    if (!ValidObject(token, object) || flags == nullptr) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_GetObjectFlags",
                   [&] { return GetObjectFlags(State(), token, object, flags); });
}

CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    if (!ValidName(token) || !ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_GetObjects",
                   [&] { return GetObjects(State(), token, buffer, size, count, total); });
}

// The PIN and its flag are ignored; only the token and object names are checked.
CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char*, int) {
    if (!ValidObject(token, object)) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_DeleteObject", [&] { return DeleteObject(State(), token, object); });
}

CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char*, int, uint32_t, const void* data,
                                    int size) {
    // A null data pointer passes only with size 0, which writes an empty object.
    if (!ValidObject(token, object) || size < 0 || (data == nullptr && size > 0)) return CVT_BAD_PARAMETER;
    return Guarded(OnewireLogger(), "CVT_WriteObject", [&] { return WriteObject(State(), token, object, data, size); });
}

CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char*, int, void* buffer,
                                   int bufferSize, int* size) {
    // A null buffer is accepted only with bufferSize 0; size must always be given, since the call
    // writes the length through it.
    if (!ValidObject(token, object) || bufferSize < 0 || (buffer == nullptr && bufferSize > 0) || size == nullptr) {
        return CVT_BAD_PARAMETER;
    }
    return Guarded(OnewireLogger(), "CVT_ReadObject",
                   [&] { return ReadObject(State(), token, object, buffer, bufferSize, size); });
}

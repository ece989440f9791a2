// The fifteen entry points of the PKCS #11 plug-in. Each checks its
// arguments and runs its call with every exception caught: one raised by
// the module gives 15, a lack of memory 3.
#include <cstring>
#include <new>

#include "cvfob/cvt_plugin.h"
#include "tokenplugins/pkcs11/object_operations.h"
#include "tokenplugins/pkcs11/plugin_logger.h"
#include "tokenplugins/pkcs11/plugin_state.h"
#include "tokenplugins/pkcs11/settings_dialog.h"
#include "tokenplugins/pkcs11/token_operations.h"
#include "tokenplugins/pkcs11/token_text.h"
#include "tokenplugins/support/layer_callbacks.h"

using namespace cvt::pkcs11;

namespace {

// Keeps every exception inside the plug-in and turns it into a status logged with the entry's
// name; std::bad_alloc must be caught before the catch-all or it would be reported as a module
// exception.
template <typename Call>
CvtStatus Guarded(const char* entry, Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        PKCS_LOG("%s: out of memory\n", entry);
        return CVT_NO_MEMORY;
    } catch (...) {
        PKCS_LOG("%s: Error caught when calling PKCS library\n", entry);
        return CVT_LIBRARY_EXCEPTION;
    }
}

// Every entry point works on the one Module held by PluginState::Instance(), so the module bound
// by CVT_Open is the one the later calls use.
Module& TheModule() { return PluginState::Instance().module(); }

// A name of at most 31 bytes, as the layer sends it.
bool ValidName(const char* name) { return name != nullptr && ::strnlen(name, kCvtNameSize) < kCvtNameSize; }

// The buffer may be null only with a size of zero or less: nullptr with size 0 passes, nullptr
// with size 8 fails. The count and total outputs are always required.
bool ValidList(const void* buffer, int size, const int* count, const int* total) {
    return (buffer != nullptr || size <= 0) && count != nullptr && total != nullptr;
}

// Both names must pass ValidName; the PIN may be null only when usePin is 0.
bool ValidObjectCall(const char* token, const char* object, const char* pin, int usePin) {
    return ValidName(token) && ValidName(object) && (pin != nullptr || usePin == 0);
}

// Copies a text into a name slot, cut to 31 bytes at a character boundary.
void CopyDisplayName(char (&slot)[kCvtNameSize], const char* text) {
    // Zeroing the whole slot first leaves no stale bytes, and since at most 31 bytes are copied,
    // slot[31] stays the terminator.
    std::memset(slot, 0, sizeof slot);
    const std::string_view name = CutUtf8(text, sizeof slot - 1);
    std::memcpy(slot, name.data(), name.size());
}

}  // namespace

CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info) {
    if (info == nullptr) return CVT_BAD_PARAMETER;
    // A plug-in whose start failed refuses even this call; this check and the translation run
    // outside Guarded.
    if (PluginState::Instance().initFailed) return CVT_ERROR;
    const char* name = cvt::TranslateString(ThisBuild().displayName);
    // A null translation is reported as CVT_ERROR rather than as a bad parameter.
    if (name == nullptr) return CVT_ERROR;
    CopyDisplayName(info->displayName, name);
    info->capabilities = ThisBuild().capabilities;
    return CVT_OK;
}

CVT_ENTRY CvtStatus CVT_Settings(void* parent, const void* settings, int size, void* newSettings, int* newSize) {
    return Guarded("CVT_Settings",
                   [&] { return RunSettingsDialog(parent, settings, size, newSettings, newSize, ThisBuild()); });
}

CVT_ENTRY CvtStatus CVT_Open(const void* settings, int size) {
    // Open closes whatever module was bound before it loads the one the settings name.
    return Guarded("CVT_Open", [&] { return TheModule().Open(settings, size); });
}

CVT_ENTRY CvtStatus CVT_Close(void) {
    // Close returns nothing, so this entry reports CVT_OK unless something throws.
    return Guarded("CVT_Close", [&] {
        TheModule().Close();
        return CVT_OK;
    });
}

CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total) {
    // Arguments are checked before Guarded, so a bad call returns CVT_BAD_PARAMETER without
    // touching the module.
    if (!ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_GetTokens", [&] { return GetTokens(TheModule(), buffer, size, count, total); });
}

CVT_ENTRY CvtStatus CVT_GetTokenInfo(const char* token, CvtTokenInfo* info) {
    if (!ValidName(token) || info == nullptr) return CVT_BAD_PARAMETER;
    return Guarded("CVT_GetTokenInfo", [&] { return GetTokenInfo(TheModule(), token, info); });
}

CVT_ENTRY CvtStatus CVT_GetLibInfo(CvtLibraryInfo* info) {
    if (info == nullptr) return CVT_BAD_PARAMETER;
    return Guarded("CVT_GetLibInfo", [&] { return GetLibInfo(TheModule(), info); });
}

CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin,
                                  int soPinGiven) {
    if (!ValidName(token)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_InitToken",
                   [&] { return InitToken(TheModule(), ThisBuild(), token, userPin, soPin, setUserPin, soPinGiven); });
}

CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin) {
    // Only the token name is checked here; the PINs are passed on as given.
    if (!ValidName(token)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_ChangePin", [&] { return ChangePin(TheModule(), token, oldPin, newPin); });
}

CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    if (!ValidName(token) || !ValidName(object) || flags == nullptr) return CVT_BAD_PARAMETER;
    return Guarded("CVT_GetObjectFlags", [&] { return GetObjectFlags(TheModule(), token, object, flags); });
}

CVT_ENTRY CvtStatus CVT_SetObjectFlags(const char* token, const char* object, uint32_t flags) {
    if (!ValidName(token) || !ValidName(object)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_SetObjectFlags", [&] { return SetObjectFlags(TheModule(), token, object, flags); });
}

CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    if (!ValidName(token) || !ValidList(buffer, size, count, total)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_GetObjects", [&] { return GetObjects(TheModule(), token, buffer, size, count, total); });
}

CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    if (!ValidObjectCall(token, object, pin, usePin)) return CVT_BAD_PARAMETER;
    return Guarded("CVT_DeleteObject",
                   [&] { return DeleteObject(TheModule(), ThisBuild(), token, object, pin, usePin); });
}

CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                                    const void* data, int size) {
    // The size is signed, so a negative one is refused; data may be null only for an empty object
    // of size 0.
    if (!ValidObjectCall(token, object, pin, usePin) || size < 0 || (data == nullptr && size > 0)) {
        return CVT_BAD_PARAMETER;
    }
    return Guarded("CVT_WriteObject",
                   [&] { return WriteObject(TheModule(), token, object, pin, usePin, flags, data, size); });
}

CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer,
                                   int bufferSize, int* size) {
    // The buffer may be null only with bufferSize 0, and the size output must always be given.
    if (!ValidObjectCall(token, object, pin, usePin) || bufferSize < 0 || (buffer == nullptr && bufferSize > 0) ||
        size == nullptr) {
        return CVT_BAD_PARAMETER;
    }
    return Guarded("CVT_ReadObject",
                   [&] { return ReadObject(TheModule(), token, object, pin, usePin, buffer, bufferSize, size); });
}

// The token plug-in of the layer's tests. Its answers come from a script read
// at every call, $CRYVANE_ROOT/stub/script, so a test steers whichever
// process serves it; every call is appended to $CRYVANE_ROOT/stub/calls.log
// as "<pid> <uid> <entry point> <arguments>".
//
// Script lines:
//   tokens <name>...        the present tokens
//   objects <name>...       the objects of every token
//   count <n>               count and total reported by the lists, whatever fits
//   readsize <n>            the object size a read reports (default 64)
//   status <entry> <n>      the entry point answers n
//   gate <entry> <file>     the entry point waits until the file exists
//   throw <entry>           the entry point throws
//   crash <entry>           the entry point crashes the process
//   caps <n>                the capability word CVT_GetInfo reports (default 33)
//   store                   objects live in a store of their own (stub_store.h)
//   uninitialized           with the store: the token has none until initialised
//
// Built in variants: STUB_BARE lacks the entry points of the PKCS #11 family
// alone (CVT_Settings, CVT_GetTokenInfo, CVT_GetLibInfo, CVT_SetObjectFlags),
// STUB_NO_INFO lacks CVT_GetInfo, STUB_FAIL_INFO answers it with 2.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cvfob/cvt_plugin.h"
#include "tests/tokens/stub_script.h"
#include "tests/tokens/stub_store.h"
#include "tokenplugins/support/layer_callbacks.h"

using stub::Directive;
using stub::Enter;

namespace {

std::string Hex(const void* data, int size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < size; ++i) {
        const auto byte = static_cast<const uint8_t*>(data)[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text.empty() ? "-" : text;
}

CvtStatus FillList(const std::string& directive, void* buffer, int size, int* count, int* total) {
    std::vector<std::string> names = Directive(directive);
    if (!names.empty()) names.erase(names.begin());
    stub::WriteNames(names, buffer, size, count, total);
    if (auto over = Directive("count"); over.size() > 1) *count = *total = std::atoi(over[1].c_str());
    return CVT_OK;
}

int PinLength(const char* pin) { return static_cast<int>(std::strlen(pin)); }

// The scripted status, else in store mode the token check and the store's
// answer.
template <typename Store>
CvtStatus FromStore(CvtStatus scripted, const char* token, Store store) {
    if (scripted != CVT_OK) return scripted;
    const CvtStatus checked = stub::CheckToken(token);
    return checked != CVT_OK ? checked : store();
}

}  // namespace

#ifndef STUB_NO_INFO
CVT_ENTRY CvtStatus CVT_GetInfo(CvtDeviceInfo* info) {
    const CvtStatus status = Enter("CVT_GetInfo", info->fileName);
    const char* name = cvt::TranslateString("Stub token");
    if (name == nullptr) return CVT_ERROR;
#ifdef STUB_FAIL_INFO
    return CVT_ERROR;
#endif
    std::memset(info->displayName, 0, sizeof info->displayName);
    std::strncpy(info->displayName, name, sizeof info->displayName - 1);
    const auto caps = Directive("caps");
    info->capabilities =
        caps.size() > 1 ? uint32_t(std::atoi(caps[1].c_str())) : CVT_CAP_SETTINGS | CVT_CAP_PROTECTED_OBJECTS;
    return status;
}
#endif

#ifndef STUB_BARE
CVT_ENTRY CvtStatus CVT_Settings(void* parent, const void* settings, int size, void* newSettings, int* newSize) {
    const CvtStatus status = Enter("CVT_Settings", std::string(parent ? "parent " : "") + Hex(settings, size));
    static const char kChosen[] = "chosen";
    std::memcpy(newSettings, kChosen, sizeof kChosen);
    *newSize = sizeof kChosen;
    return status;
}

CVT_ENTRY CvtStatus CVT_GetTokenInfo(const char* token, CvtTokenInfo* info) {
    const CvtStatus status = Enter("CVT_GetTokenInfo", token);
    *info = CvtTokenInfo{4096, 1024};
    return stub::StoreMode() ? FromStore(status, token, [] { return CVT_OK; }) : status;
}

CVT_ENTRY CvtStatus CVT_GetLibInfo(CvtLibraryInfo* info) {
    const CvtStatus status = Enter("CVT_GetLibInfo");
    std::strcpy(info->manufacturer, "Cryvane tests");
    std::strcpy(info->version, "1.0");
    std::strcpy(info->description, "Stub token");
    std::strcpy(info->summary, "The token plug-in of the tests");
    return status;
}

CVT_ENTRY CvtStatus CVT_SetObjectFlags(const char* token, const char* object, uint32_t flags) {
    return Enter("CVT_SetObjectFlags", std::string(token) + " " + object + " " + std::to_string(flags));
}
#endif

CVT_ENTRY CvtStatus CVT_Open(const void* settings, int size) {
    return Enter("CVT_Open", std::to_string(size) + " " + Hex(settings, size));
}

CVT_ENTRY CvtStatus CVT_Close() { return Enter("CVT_Close"); }

CVT_ENTRY CvtStatus CVT_GetTokens(void* buffer, int size, int* count, int* total) {
    const CvtStatus status = Enter("CVT_GetTokens", std::to_string(size));
    FillList("tokens", buffer, size, count, total);
    return status;
}

CVT_ENTRY CvtStatus CVT_InitToken(const char* token, const char* userPin, const char* soPin, int setUserPin,
                                  int soPinGiven) {
    const CvtStatus status = Enter("CVT_InitToken", std::string(token) + " " + std::to_string(PinLength(userPin)) +
                                                        " " + std::to_string(PinLength(soPin)) + " " +
                                                        std::to_string(setUserPin) + " " + std::to_string(soPinGiven));
    if (!stub::StoreMode() || status != CVT_OK) return status;
    const CvtStatus checked = stub::CheckToken(token);
    return checked == CVT_NOT_INSERTED ? checked : stub::StoreInit(userPin, setUserPin);
}

CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin) {
    const CvtStatus status = Enter("CVT_ChangePin", std::string(token) + " " + std::to_string(PinLength(oldPin)) + " " +
                                                        std::to_string(PinLength(newPin)));
    if (!stub::StoreMode()) return status;
    return FromStore(status, token, [&] { return stub::StoreChangePin(oldPin, newPin); });
}

CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    const CvtStatus status = Enter("CVT_GetObjectFlags", std::string(token) + " " + object);
    if (stub::StoreMode()) return FromStore(status, token, [&] { return stub::StoreFlags(object, flags); });
    *flags = CVT_OBJ_PIN_REQUIRED;
    return status;
}

CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    const CvtStatus status = Enter("CVT_GetObjects", std::string(token) + " " + std::to_string(size));
    if (stub::StoreMode()) return FromStore(status, token, [&] { return stub::StoreList(buffer, size, count, total); });
    FillList("objects", buffer, size, count, total);
    return status;
}

CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    const CvtStatus status =
        Enter("CVT_DeleteObject",
              std::string(token) + " " + object + " " + std::to_string(PinLength(pin)) + " " + std::to_string(usePin));
    if (!stub::StoreMode()) return status;
    return FromStore(status, token, [&] { return stub::StoreDelete(object, pin, usePin); });
}

CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin, uint32_t flags,
                                    const void* data, int size) {
    const CvtStatus status =
        Enter("CVT_WriteObject", std::string(token) + " " + object + " " + std::to_string(PinLength(pin)) + " " +
                                     std::to_string(usePin) + " " + std::to_string(flags) + " " + std::to_string(size) +
                                     " " + std::to_string(data != nullptr));
    if (!stub::StoreMode()) return status;
    return FromStore(status, token, [&] { return stub::StoreWrite(object, pin, usePin, flags, data, size); });
}

CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin, void* buffer,
                                   int bufferSize, int* size) {
    const CvtStatus status =
        Enter("CVT_ReadObject", std::string(token) + " " + object + " " + std::to_string(PinLength(pin)) + " " +
                                    std::to_string(usePin) + " " + std::to_string(bufferSize));
    if (stub::StoreMode()) {
        return FromStore(status, token, [&] { return stub::StoreRead(object, pin, usePin, buffer, bufferSize, size); });
    }
    auto reported = Directive("readsize");
    *size = reported.size() > 1 ? std::atoi(reported[1].c_str()) : 64;
    for (int i = 0; i < std::min(*size, bufferSize); ++i) static_cast<uint8_t*>(buffer)[i] = uint8_t(i * 7 + 1);
    return status;
}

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
//
// Built in variants: STUB_BARE lacks the entry points of the PKCS #11 family
// alone (CVT_Settings, CVT_GetTokenInfo, CVT_GetLibInfo, CVT_SetObjectFlags),
// STUB_NO_INFO lacks CVT_GetInfo, STUB_FAIL_INFO answers it with 2.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cvfob/cvt_plugin.h"
#include "tokenplugins/support/layer_callbacks.h"

namespace {

std::filesystem::path StubFolder() {
    const char* root = std::getenv("CRYVANE_ROOT");
    return std::filesystem::path(root != nullptr ? root : "/") / "stub";
}

std::vector<std::vector<std::string>> ReadScript() {
    std::vector<std::vector<std::string>> lines;
    std::ifstream script(StubFolder() / "script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        if (!parts.empty()) lines.push_back(parts);
    }
    return lines;
}

// The script line starting with the directive (and the entry point, when given).
std::vector<std::string> Directive(const std::string& directive, const std::string& entry = {}) {
    for (const auto& parts : ReadScript()) {
        if (parts[0] == directive && (entry.empty() || (parts.size() > 1 && parts[1] == entry))) return parts;
    }
    return {};
}

void LogCall(const std::string& entry, const std::string& arguments) {
    const std::string line = std::to_string(::getpid()) + " " + std::to_string(::getuid()) + " " + entry +
                             (arguments.empty() ? "" : " " + arguments) + "\n";
    const int fd = ::open((StubFolder() / "calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

// Logs the call and plays what the script says for it; the status it sets, or ok.
CvtStatus Enter(const std::string& entry, const std::string& arguments = {}) {
    LogCall(entry, arguments);
    if (auto gate = Directive("gate", entry); gate.size() > 2) {
        while (!std::filesystem::exists(gate[2])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LogCall(entry, "released");
    }
    if (!Directive("throw", entry).empty()) throw std::runtime_error("scripted failure");
    if (!Directive("crash", entry).empty()) ::raise(SIGSEGV);
    auto status = Directive("status", entry);
    return status.size() > 2 ? std::atoi(status[2].c_str()) : CVT_OK;
}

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
    int written = 0;
    for (const std::string& name : names) {
        if ((written + 1) * kCvtNameSize > size) break;
        char* slot = static_cast<char*>(buffer) + written * kCvtNameSize;
        std::memset(slot, 0, kCvtNameSize);
        std::memcpy(slot, name.data(), std::min<size_t>(name.size(), kCvtNameSize - 1));
        ++written;
    }
    *count = written;
    *total = static_cast<int>(names.size());
    if (auto over = Directive("count"); over.size() > 1) *count = *total = std::atoi(over[1].c_str());
    return CVT_OK;
}

int PinLength(const char* pin) { return static_cast<int>(std::strlen(pin)); }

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
    info->capabilities = CVT_CAP_SETTINGS | CVT_CAP_PROTECTED_OBJECTS;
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
    return status;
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
    return Enter("CVT_InitToken", std::string(token) + " " + std::to_string(PinLength(userPin)) + " " +
                                      std::to_string(PinLength(soPin)) + " " + std::to_string(setUserPin) + " " +
                                      std::to_string(soPinGiven));
}

CVT_ENTRY CvtStatus CVT_ChangePin(const char* token, const char* oldPin, const char* newPin) {
    return Enter("CVT_ChangePin", std::string(token) + " " + std::to_string(PinLength(oldPin)) + " " +
                                      std::to_string(PinLength(newPin)));
}

CVT_ENTRY CvtStatus CVT_GetObjectFlags(const char* token, const char* object, uint32_t* flags) {
    const CvtStatus status = Enter("CVT_GetObjectFlags", std::string(token) + " " + object);
    *flags = CVT_OBJ_PIN_REQUIRED;
    return status;
}

CVT_ENTRY CvtStatus CVT_GetObjects(const char* token, void* buffer, int size, int* count, int* total) {
    const CvtStatus status = Enter("CVT_GetObjects", std::string(token) + " " + std::to_string(size));
    FillList("objects", buffer, size, count, total);
    return status;
}

CVT_ENTRY CvtStatus CVT_DeleteObject(const char* token, const char* object, const char* pin, int usePin) {
    return Enter("CVT_DeleteObject",
                 std::string(token) + " " + object + " " + std::to_string(PinLength(pin)) + " " + std::to_string(usePin));
}

CVT_ENTRY CvtStatus CVT_WriteObject(const char* token, const char* object, const char* pin, int usePin,
                                    uint32_t flags, const void* data, int size) {
    return Enter("CVT_WriteObject", std::string(token) + " " + object + " " + std::to_string(PinLength(pin)) + " " +
                                        std::to_string(usePin) + " " + std::to_string(flags) + " " +
                                        std::to_string(size) + " " + std::to_string(data != nullptr));
}

CVT_ENTRY CvtStatus CVT_ReadObject(const char* token, const char* object, const char* pin, int usePin,
                                   void* buffer, int bufferSize, int* size) {
    const CvtStatus status = Enter("CVT_ReadObject", std::string(token) + " " + object + " " +
                                                         std::to_string(PinLength(pin)) + " " + std::to_string(usePin) +
                                                         " " + std::to_string(bufferSize));
    auto reported = Directive("readsize");
    *size = reported.size() > 1 ? std::atoi(reported[1].c_str()) : 64;
    for (int i = 0; i < std::min(*size, bufferSize); ++i) static_cast<uint8_t*>(buffer)[i] = uint8_t(i * 7 + 1);
    return status;
}

// A PKCS #11 module for the tests that sits between the plug-in and a real
// module (SoftHSM2) and forwards every call, changing what a test asks for.
// It reads $CRYVANE_ROOT/p11shim/control at every call, so a test steers
// whichever process loaded it. Control lines:
//
//   target <path>                    the module behind the shim
//                                    (default /usr/lib/softhsm/libsofthsm2.so)
//   hide <serial>                    the token is pulled out: its slot is not listed
//   absent <serial>                  the slot stays listed but C_GetTokenInfo answers
//                                    CKR_TOKEN_NOT_PRESENT (pulled between the two calls)
//   blank <serial>                   the token reports CKF_TOKEN_INITIALIZED clear, as a
//                                    blank card with a serial number does
//   serial <serial> <shown>          the token reports another serial, blank-padded
//   unrecognised-info <serial> [noserial]
//                                    C_GetTokenInfo answers CKR_TOKEN_NOT_RECOGNIZED,
//                                    with the serial blanked when noserial is given
//   unrecognised-session             C_OpenSession answers CKR_TOKEN_NOT_RECOGNIZED
//   full-at <n>                      the n-th C_CreateObject answers CKR_DEVICE_MEMORY
//   answer <function> <result>       C_Initialize, C_Finalize, C_GetInfo, C_GetSlotList
//                                    or C_Login answers the result (0x... or decimal)
//                                    where the real call succeeded
//   throw <function>                 the same functions throw a C++ exception instead
//
// Every C_CreateObject appends a line to $CRYVANE_ROOT/p11shim/creates; the
// creates are counted from there, so a test restarts the count by emptying it.
//
// SoftHSM2's free slot, with its blank token, is listed as the module lists it.
//
// Every call runs holding the lock that keeps the processes using SoftHSM2's
// token folder from overlapping (see softhsm_tokens.h): "access.lock" beside
// the configuration that SOFTHSM2_CONF names.
#include <dlfcn.h>
#include <fcntl.h>
#include <p11-kit/pkcs11.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Line = std::vector<std::string>;

std::filesystem::path ShimFolder() {
    const char* root = std::getenv("CRYVANE_ROOT");
    return std::filesystem::path(root != nullptr ? root : "/") / "p11shim";
}

std::vector<Line> Control() {
    std::vector<Line> lines;
    std::ifstream control(ShimFolder() / "control");
    for (std::string text; std::getline(control, text);) {
        std::istringstream words(text);
        Line line;
        for (std::string word; words >> word;) line.push_back(word);
        if (!line.empty()) lines.push_back(line);
    }
    return lines;
}

// The control line of that directive; empty when there is none.
Line Directive(const std::string& directive) {
    for (const Line& line : Control()) {
        if (line[0] == directive) return line;
    }
    return {};
}

// The same for the line whose first argument is `first` (a serial, possibly empty).
Line DirectiveFor(const std::string& directive, const std::string& first) {
    for (const Line& line : Control()) {
        if (line[0] == directive && line.size() > 1 && line[1] == first) return line;
    }
    return {};
}

void* target = nullptr;
CK_FUNCTION_LIST* real = nullptr;
CK_FUNCTION_LIST steered{};  // the real functions, some replaced by the ones below
CK_FUNCTION_LIST shim{};     // each of steered's, holding the lock

// Holds the token folder's lock while it lives (nothing without SOFTHSM2_CONF).
class FolderLock {
public:
    FolderLock() {
        const char* configuration = std::getenv("SOFTHSM2_CONF");
        if (configuration == nullptr) return;
        const auto lock = std::filesystem::path(configuration).parent_path() / "access.lock";
        fd_ = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

template <typename Entry, Entry entry>
struct Exclusive;

// steered's function at `entry`, called holding the lock.
template <typename... Arguments, CK_RV (*CK_FUNCTION_LIST::*entry)(Arguments...)>
struct Exclusive<CK_RV (*CK_FUNCTION_LIST::*)(Arguments...), entry> {
    static CK_RV Call(Arguments... arguments) {
        const FolderLock lock;
        return (steered.*entry)(arguments...);
    }
};

// clang-format off
#define CV_P11_FUNCTIONS(X) \
    X(C_Initialize) \
    X(C_Finalize) \
    X(C_GetInfo) \
    X(C_GetSlotList) \
    X(C_GetSlotInfo) \
    X(C_GetTokenInfo) \
    X(C_GetMechanismList) \
    X(C_GetMechanismInfo) \
    X(C_InitToken) \
    X(C_InitPIN) \
    X(C_SetPIN) \
    X(C_OpenSession) \
    X(C_CloseSession) \
    X(C_CloseAllSessions) \
    X(C_GetSessionInfo) \
    X(C_GetOperationState) \
    X(C_SetOperationState) \
    X(C_Login) \
    X(C_Logout) \
    X(C_CreateObject) \
    X(C_CopyObject) \
    X(C_DestroyObject) \
    X(C_GetObjectSize) \
    X(C_GetAttributeValue) \
    X(C_SetAttributeValue) \
    X(C_FindObjectsInit) \
    X(C_FindObjects) \
    X(C_FindObjectsFinal) \
    X(C_EncryptInit) \
    X(C_Encrypt) \
    X(C_EncryptUpdate) \
    X(C_EncryptFinal) \
    X(C_DecryptInit) \
    X(C_Decrypt) \
    X(C_DecryptUpdate) \
    X(C_DecryptFinal) \
    X(C_DigestInit) \
    X(C_Digest) \
    X(C_DigestUpdate) \
    X(C_DigestKey) \
    X(C_DigestFinal) \
    X(C_SignInit) \
    X(C_Sign) \
    X(C_SignUpdate) \
    X(C_SignFinal) \
    X(C_SignRecoverInit) \
    X(C_SignRecover) \
    X(C_VerifyInit) \
    X(C_Verify) \
    X(C_VerifyUpdate) \
    X(C_VerifyFinal) \
    X(C_VerifyRecoverInit) \
    X(C_VerifyRecover) \
    X(C_DigestEncryptUpdate) \
    X(C_DecryptDigestUpdate) \
    X(C_SignEncryptUpdate) \
    X(C_DecryptVerifyUpdate) \
    X(C_GenerateKey) \
    X(C_GenerateKeyPair) \
    X(C_WrapKey) \
    X(C_UnwrapKey) \
    X(C_DeriveKey) \
    X(C_SeedRandom) \
    X(C_GenerateRandom) \
    X(C_GetFunctionStatus) \
    X(C_CancelFunction) \
    X(C_WaitForSlotEvent)
// clang-format on

// The shim's list: every function of steered behind the lock (a function
// the module lacks stays missing).
void MakeExclusive() {
    shim = steered;
#define CV_P11_EXCLUSIVE(name)                                                                   \
    if (steered.name != nullptr) {                                                               \
        shim.name = Exclusive<decltype(&CK_FUNCTION_LIST::name), &CK_FUNCTION_LIST::name>::Call; \
    }
    CV_P11_FUNCTIONS(CV_P11_EXCLUSIVE)
#undef CV_P11_EXCLUSIVE
}

std::string SerialOf(const CK_TOKEN_INFO& info) {
    std::string serial(reinterpret_cast<const char*>(info.serialNumber), sizeof info.serialNumber);
    serial.erase(serial.find_last_not_of(' ') + 1);
    return serial;
}

void SetSerial(CK_TOKEN_INFO& info, const std::string& serial) {
    std::memset(info.serialNumber, ' ', sizeof info.serialNumber);
    std::memcpy(info.serialNumber, serial.data(), std::min(serial.size(), sizeof info.serialNumber));
}

bool Listed(CK_SLOT_ID slot) {
    CK_TOKEN_INFO info{};
    if (real->C_GetTokenInfo(slot, &info) != CKR_OK) return true;
    return DirectiveFor("hide", SerialOf(info)).empty();
}

// Runs the real call unless the control says to throw, then answers as the control says.
template <typename Call>
CK_RV Steered(const std::string& function, Call call) {
    if (!DirectiveFor("throw", function).empty()) throw std::runtime_error(function + " thrown by the shim");
    const CK_RV result = call();
    if (const Line answer = DirectiveFor("answer", function); answer.size() > 2 && result == CKR_OK) {
        return std::stoul(answer[2], nullptr, 0);
    }
    return result;
}

CK_RV ShimInitialize(void* arguments) {
    return Steered("C_Initialize", [&] { return real->C_Initialize(arguments); });
}

CK_RV ShimFinalize(void* reserved) {
    return Steered("C_Finalize", [&] { return real->C_Finalize(reserved); });
}

CK_RV ShimGetInfo(CK_INFO_PTR info) {
    return Steered("C_GetInfo", [&] { return real->C_GetInfo(info); });
}

CK_RV ShimLogin(CK_SESSION_HANDLE session, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG length) {
    return Steered("C_Login", [&] { return real->C_Login(session, user, pin, length); });
}

CK_RV FilteredSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    CK_ULONG all = 0;
    if (CK_RV result = real->C_GetSlotList(present, nullptr, &all); result != CKR_OK) return result;
    std::vector<CK_SLOT_ID> slots(all);
    if (CK_RV result = real->C_GetSlotList(present, slots.data(), &all); result != CKR_OK) return result;
    slots.resize(all);
    std::erase_if(slots, [](CK_SLOT_ID slot) { return !Listed(slot); });
    if (list == nullptr) {
        *count = slots.size();
        return CKR_OK;
    }
    if (*count < slots.size()) {
        *count = slots.size();
        return CKR_BUFFER_TOO_SMALL;
    }
    std::copy(slots.begin(), slots.end(), list);
    *count = slots.size();
    return CKR_OK;
}

CK_RV ShimGetSlotList(CK_BBOOL present, CK_SLOT_ID_PTR list, CK_ULONG_PTR count) {
    return Steered("C_GetSlotList", [&] { return FilteredSlotList(present, list, count); });
}

CK_RV ShimGetTokenInfo(CK_SLOT_ID slot, CK_TOKEN_INFO_PTR info) {
    const CK_RV result = real->C_GetTokenInfo(slot, info);
    if (result != CKR_OK) return result;
    const std::string serial = SerialOf(*info);
    if (!DirectiveFor("absent", serial).empty()) return CKR_TOKEN_NOT_PRESENT;
    if (!DirectiveFor("blank", serial).empty()) info->flags &= ~CK_FLAGS(CKF_TOKEN_INITIALIZED);
    if (const Line shown = DirectiveFor("serial", serial); shown.size() > 2) SetSerial(*info, shown[2]);
    if (const Line unrecognised = DirectiveFor("unrecognised-info", serial); !unrecognised.empty()) {
        if (unrecognised.size() > 2 && unrecognised[2] == "noserial") SetSerial(*info, "");
        return CKR_TOKEN_NOT_RECOGNIZED;
    }
    return CKR_OK;
}

CK_RV ShimOpenSession(CK_SLOT_ID slot, CK_FLAGS flags, void* application, CK_NOTIFY notify,
                      CK_SESSION_HANDLE_PTR session) {
    if (!Directive("unrecognised-session").empty()) return CKR_TOKEN_NOT_RECOGNIZED;
    return real->C_OpenSession(slot, flags, application, notify, session);
}

CK_RV ShimCreateObject(CK_SESSION_HANDLE session, CK_ATTRIBUTE_PTR attributes, CK_ULONG count,
                       CK_OBJECT_HANDLE_PTR object) {
    const auto creates = ShimFolder() / "creates";
    size_t number = 1;
    {
        std::ifstream counted(creates);
        for (std::string line; std::getline(counted, line);) ++number;
    }
    std::ofstream(creates, std::ios::app) << number << "\n";
    if (const Line full = Directive("full-at"); full.size() > 1 && std::stoul(full[1]) == number) {
        return CKR_DEVICE_MEMORY;
    }
    return real->C_CreateObject(session, attributes, count, object);
}

bool BindTarget() {
    if (real != nullptr) return true;
    const Line named = Directive("target");
    const std::string path = named.size() > 1 ? named[1] : "/usr/lib/softhsm/libsofthsm2.so";
    target = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    auto getList =
        target != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(target, "C_GetFunctionList")) : nullptr;
    if (getList == nullptr || getList(&real) != CKR_OK || real == nullptr) {
        real = nullptr;
        return false;
    }
    steered = *real;
    const auto steer = [](auto CK_FUNCTION_LIST::*entry, auto function) { steered.*entry = function; };
    steer(&CK_FUNCTION_LIST::C_Initialize, ShimInitialize);
    steer(&CK_FUNCTION_LIST::C_Finalize, ShimFinalize);
    steer(&CK_FUNCTION_LIST::C_GetInfo, ShimGetInfo);
    steer(&CK_FUNCTION_LIST::C_Login, ShimLogin);
    steer(&CK_FUNCTION_LIST::C_GetSlotList, ShimGetSlotList);
    steer(&CK_FUNCTION_LIST::C_GetTokenInfo, ShimGetTokenInfo);
    steer(&CK_FUNCTION_LIST::C_OpenSession, ShimOpenSession);
    steer(&CK_FUNCTION_LIST::C_CreateObject, ShimCreateObject);
    MakeExclusive();
    return true;
}

__attribute__((destructor)) void UnbindTarget() {
    if (target != nullptr) ::dlclose(target);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR list) {
    if (list == nullptr) return CKR_ARGUMENTS_BAD;
    if (!BindTarget()) return CKR_GENERAL_ERROR;
    shim.C_GetFunctionList = C_GetFunctionList;
    *list = &shim;
    return CKR_OK;
}

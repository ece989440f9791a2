// Reads a PKCS #11 module directly, for the tests to check what the plug-in
// stored. One line per item, bytes in hex ("-" for none):
//
//   p11raw <module> tokens
//       <serial-hex> <flags-hex> for every slot with a token
//   p11raw <module> objects <serial> [pin]
//       <application-hex> <label-hex> <private> <token> <value-hex> for every
//       data object of the token that a session (logged in with the PIN when
//       one is given) sees
//   p11raw <module> put <serial> <pin> <application-hex> <label-hex> <private> <value-hex|none>
//       replaces the data objects of that application and label with one of
//       that value, or only removes them ("none"); the session is logged in
//       with the PIN
//
// It exits with 0, or 1 and a message on stderr.
#include <dlfcn.h>
#include <p11-kit/pkcs11.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Set once by main from the module's C_GetFunctionList; every helper calls through it.
CK_FUNCTION_LIST* p11 = nullptr;

// Prints the failing call and its CK_RV, and returns 1 so callers can return its result as their
// status.
int Fail(const char* what, CK_RV result) {
    std::fprintf(stderr, "p11raw: %s failed with %#lx\n", what, result);
    return 1;
}

// Lowercase hex, two digits per byte; no bytes gives "-", which FromHex reads back as none.
std::string Hex(const void* data, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; ++i) {
        const auto byte = static_cast<const unsigned char*>(data)[i];
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text.empty() ? "-" : text;
}

// Drops the trailing spaces that pad fixed-width PKCS #11 fields; an all-space field gives npos +
// 1, which is 0, so all of it is erased.
std::string Trimmed(const unsigned char* field, size_t size) {
    std::string text(reinterpret_cast<const char*>(field), size);
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Slots that have a token, by the usual two calls: the first asks for the count, the second fills
// the list.
std::vector<CK_SLOT_ID> Slots() {
    CK_ULONG count = 0;
    if (p11->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return {};
    std::vector<CK_SLOT_ID> slots(count);
    if (p11->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return {};
    // The second call may report fewer slots than the first, so the list is cut to the count
    // returned.
    slots.resize(count);
    return slots;
}

// Two calls: the first reports the attribute's length, the second reads it; a failure in either
// gives an empty value, printed as "-".
std::vector<unsigned char> Attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE query{type, nullptr, 0};
    if (p11->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) return {};
    std::vector<unsigned char> value(query.ulValueLen);
    query.pValue = value.data();
    if (p11->C_GetAttributeValue(session, object, &query, 1) != CKR_OK) return {};
    return value;
}

int ListTokens() {
    for (const CK_SLOT_ID slot : Slots()) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK) continue;
        // The serial is trimmed and then printed in hex, so a serial "12" prints as "3132".
        const std::string serial = Trimmed(info.serialNumber, sizeof info.serialNumber);
        std::printf("%s %lx\n", Hex(serial.data(), serial.size()).c_str(), info.flags);
    }
    return 0;
}

// Two hex digits per byte; "-" gives no bytes, and an odd last digit is ignored, so "abc" gives
// the one byte 0xab. std::stoi throws on a pair that is not hex.
std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> bytes;
    // i + 1 < size stops before a single leftover digit.
    for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// A read-write session on the token of that serial, logged in with the PIN
// when one is given; 0 when there is none.
CK_SESSION_HANDLE OpenSession(const std::string& serial, const char* pin) {
    // Picks the first slot whose trimmed serial equals the argument.
    for (const CK_SLOT_ID slot : Slots()) {
        CK_TOKEN_INFO info{};
        if (p11->C_GetTokenInfo(slot, &info) != CKR_OK ||
            Trimmed(info.serialNumber, sizeof info.serialNumber) != serial) {
            continue;
        }
        // 0 is used as the failure value throughout, so callers test the handle against 0.
        CK_SESSION_HANDLE session = 0;
        if (CK_RV result = p11->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
            result != CKR_OK) {
            Fail("C_OpenSession", result);
            return 0;
        }
        // C_Login takes a non-const byte pointer; the PIN's length is passed, as it is not read as
        // a C string there.
        auto* bytes = reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
        if (CK_RV result = pin != nullptr ? p11->C_Login(session, CKU_USER, bytes, std::strlen(pin)) : CKR_OK;
            result != CKR_OK) {
            Fail("C_Login", result);
            return 0;
        }
        return session;
    }
    std::fprintf(stderr, "p11raw: no token %s\n", serial.c_str());
    return 0;
}

// Collects every match one handle at a time, until C_FindObjects returns none or fails; the search
// is always finalized.
std::vector<CK_OBJECT_HANDLE> Find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> search) {
    std::vector<CK_OBJECT_HANDLE> objects;
    if (p11->C_FindObjectsInit(session, search.data(), search.size()) != CKR_OK) return objects;
    CK_OBJECT_HANDLE found = 0;
    CK_ULONG count = 0;
    while (p11->C_FindObjects(session, &found, 1, &count) == CKR_OK && count == 1) objects.push_back(found);
    p11->C_FindObjectsFinal(session);
    return objects;
}

// Lists each data object with its application, label, private flag, token flag and value; a flag
// that cannot be read prints as 0.
int ListObjects(const std::string& serial, const char* pin) {
    const CK_SESSION_HANDLE session = OpenSession(serial, pin);
    if (session == 0) return 1;
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    for (const CK_OBJECT_HANDLE object : Find(session, {{CKA_CLASS, &dataClass, sizeof dataClass}})) {
        const auto application = Attribute(session, object, CKA_APPLICATION);
        const auto label = Attribute(session, object, CKA_LABEL);
        const auto isPrivate = Attribute(session, object, CKA_PRIVATE);
        const auto onToken = Attribute(session, object, CKA_TOKEN);
        const auto value = Attribute(session, object, CKA_VALUE);
        std::printf("%s %s %d %d %s\n", Hex(application.data(), application.size()).c_str(),
                    Hex(label.data(), label.size()).c_str(), !isPrivate.empty() && isPrivate[0] != 0,
                    !onToken.empty() && onToken[0] != 0, Hex(value.data(), value.size()).c_str());
    }
    p11->C_CloseSession(session);
    return 0;
}

int PutObject(const std::string& serial, const char* pin, char** fields) {
    const CK_SESSION_HANDLE session = OpenSession(serial, pin);
    if (session == 0) return 1;
    // fields are argv[5] to argv[8]: application, label, private, value.
    std::vector<unsigned char> application = FromHex(fields[0]), label = FromHex(fields[1]);
    CK_OBJECT_CLASS dataClass = CKO_DATA;
    // Only the exact text "1" makes the new object private.
    CK_BBOOL yes = CK_TRUE, isPrivate = std::strcmp(fields[2], "1") == 0 ? CK_TRUE : CK_FALSE;
    // The search template leaves out CKA_PRIVATE and CKA_VALUE, so every data object of this
    // application and label is removed, whatever its privacy or value.
    std::vector<CK_ATTRIBUTE> object = {{CKA_CLASS, &dataClass, sizeof dataClass},
                                        {CKA_TOKEN, &yes, sizeof yes},
                                        {CKA_APPLICATION, application.data(), application.size()},
                                        {CKA_LABEL, label.data(), label.size()}};
    for (const CK_OBJECT_HANDLE old : Find(session, object)) p11->C_DestroyObject(session, old);
    int status = 0;
    // "none" stops after the removal; otherwise the two attributes are added to the template and
    // one token object is created.
    if (std::strcmp(fields[3], "none") != 0) {
        std::vector<unsigned char> value = FromHex(fields[3]);
        object.push_back({CKA_PRIVATE, &isPrivate, sizeof isPrivate});
        object.push_back({CKA_VALUE, value.data(), value.size()});
        CK_OBJECT_HANDLE created = 0;
        if (CK_RV result = p11->C_CreateObject(session, object.data(), object.size(), &created); result != CKR_OK) {
            status = Fail("C_CreateObject", result);
        }
    }
    p11->C_CloseSession(session);
    return status;
}

}  // namespace

// Exits with 2 for a usage error, an unknown command or a wrong argument count, 1 when loading,
// initialising or the command fails, and otherwise with the command's status.
int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: p11raw <module> tokens | objects <serial> [pin] | put <serial> <pin> ...\n");
        return 2;
    }
    // RTLD_NOW resolves every symbol at load, so a module with missing symbols fails here instead
    // of mid-command.
    void* module = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto getList =
        module != nullptr ? reinterpret_cast<CK_C_GetFunctionList>(::dlsym(module, "C_GetFunctionList")) : nullptr;
    if (getList == nullptr || getList(&p11) != CKR_OK) {
        std::fprintf(stderr, "p11raw: cannot load %s\n", argv[1]);
        return 1;
    }
    if (CK_RV result = p11->C_Initialize(nullptr); result != CKR_OK) return Fail("C_Initialize", result);
    const std::string command = argv[2];
    // Stays 2 when no command matches; "put" needs exactly six arguments after the module.
    int status = 2;
    if (command == "tokens") status = ListTokens();
    if (command == "objects" && argc > 3) status = ListObjects(argv[3], argc > 4 ? argv[4] : nullptr);
    if (command == "put" && argc == 9) status = PutObject(argv[3], argv[4], argv + 5);
    p11->C_Finalize(nullptr);
    return status;
}

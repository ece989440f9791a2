/*
 * Keeps the stub's objects as files under Folder()/objects, each holding its flag word and then
 * its data, beside a "pin" file and an "initialized" marker. Every call rereads the disk, so all
 * processes serving the stub see one store. The plug-in's entry points call CheckToken before
 * these operations. Writes and deletes always check the PIN, while reads check it only for objects
 * flagged CVT_OBJ_PIN_REQUIRED.
 */
#include "tests/tokens/stub_store.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/tokens/stub_script.h"

namespace stub {

namespace {

std::filesystem::path Objects() { return Folder() / "objects"; }

// Without an "uninitialized" line the token is always initialised; with one, only after StoreInit
// has created the marker.
bool Initialized() { return Directive("uninitialized").empty() || std::filesystem::exists(Folder() / "initialized"); }

std::string Pin() {
    std::ifstream file(Folder() / "pin");
    std::string pin;
    // A missing or unreadable pin file gives "1234".
    return std::getline(file, pin) ? pin : "1234";
}

// The trailing newline lets Pin's getline read the PIN back whole.
void SetPin(const char* pin) { std::ofstream(Folder() / "pin", std::ios::trunc) << pin << "\n"; }

CvtStatus CheckPin(const char* pin, int usePin) {
    // When no PIN is given, the answer is CVT_PIN_REQUIRED before any comparison.
    if (usePin == 0) return CVT_PIN_REQUIRED;
    return Pin() == pin ? CVT_OK : CVT_WRONG_PIN;
}

// The file of an object; empty for a name that is no plain file name.
std::filesystem::path ObjectFile(const char* object) {
    const std::string name = object;
    // Rejects names that would point outside the objects folder, such as "a/b" or "..".
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return {};
    return Objects() / name;
}

bool Load(const std::filesystem::path& file, uint32_t& flags, std::vector<uint8_t>& data) {
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    if (!in && !in.eof()) return false;
    // A file shorter than the flag word, for example 2 bytes, counts as missing. A file of exactly
    // 4 bytes loads with empty data.
    if (bytes.size() < sizeof flags) return false;
    std::memcpy(&flags, bytes.data(), sizeof flags);
    data.assign(bytes.begin() + sizeof flags, bytes.end());
    return true;
}

}  // namespace

bool StoreMode() { return !Directive("store").empty(); }

CvtStatus CheckToken(const char* token) {
    std::vector<std::string> tokens = Directive("tokens");
    if (!tokens.empty()) tokens.erase(tokens.begin());
    // An empty name accepts any present token. Without a tokens line, every name gives
    // CVT_NOT_INSERTED.
    const bool present =
        *token == '\0' ? !tokens.empty() : std::find(tokens.begin(), tokens.end(), token) != tokens.end();
    if (!present) return CVT_NOT_INSERTED;
    return Initialized() ? CVT_OK : CVT_NOT_INITIALIZED;
}

CvtStatus StoreFlags(const char* object, uint32_t* flags) {
    const auto file = ObjectFile(object);
    std::vector<uint8_t> data;
    return !file.empty() && Load(file, *flags, data) ? CVT_OK : CVT_NOT_FOUND;
}

CvtStatus StoreList(void* buffer, int size, int* count, int* total) {
    std::vector<std::string> names;
    std::error_code error;
    // The error_code form turns a missing objects folder into an empty list instead of an
    // exception. Names are sorted for a stable order.
    for (const auto& entry : std::filesystem::directory_iterator(Objects(), error)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    WriteNames(names, buffer, size, count, total);
    return CVT_OK;
}

CvtStatus StoreRead(const char* object, const char* pin, int usePin, void* buffer, int bufferSize, int* size) {
    const auto file = ObjectFile(object);
    uint32_t flags = 0;
    std::vector<uint8_t> data;
    if (file.empty() || !Load(file, flags, data)) return CVT_NOT_FOUND;
    if ((flags & CVT_OBJ_PIN_REQUIRED) != 0) {
        if (const CvtStatus checked = CheckPin(pin, usePin); checked != CVT_OK) return checked;
    }
    *size = static_cast<int>(data.size());
    std::memcpy(buffer, data.data(), std::min<size_t>(data.size(), static_cast<size_t>(bufferSize)));
    return CVT_OK;
}

CvtStatus StoreWrite(const char* object, const char* pin, int usePin, uint32_t flags, const void* data, int size) {
    const auto file = ObjectFile(object);
    if (file.empty()) return CVT_BAD_PARAMETER;
    // The name is checked before the PIN, so a bad name gives CVT_BAD_PARAMETER even without a
    // PIN.
    if (const CvtStatus checked = CheckPin(pin, usePin); checked != CVT_OK) return checked;
    // Recreates the folder after StoreInit has removed it.
    std::filesystem::create_directories(Objects());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    // The flag word is written in native byte order, which Load reads back with memcpy.
    out.write(reinterpret_cast<const char*>(&flags), sizeof flags);
    out.write(static_cast<const char*>(data), size);
    return out ? CVT_OK : CVT_WRITE_ERROR;
}

CvtStatus StoreDelete(const char* object, const char* pin, int usePin) {
    const auto file = ObjectFile(object);
    // Existence is checked before the PIN, so a missing object gives CVT_NOT_FOUND rather than a
    // PIN error.
    if (file.empty() || !std::filesystem::exists(file)) return CVT_NOT_FOUND;
    if (const CvtStatus checked = CheckPin(pin, usePin); checked != CVT_OK) return checked;
    std::filesystem::remove(file);
    return CVT_OK;
}

CvtStatus StoreInit(const char* userPin, int setUserPin) {
    std::error_code error;
    // A store that was never created is not an error.
    std::filesystem::remove_all(Objects(), error);
    // The old or default PIN stays unless setUserPin is nonzero.
    if (setUserPin != 0) SetPin(userPin);
    std::ofstream(Folder() / "initialized").flush();
    return CVT_OK;
}

CvtStatus StoreChangePin(const char* oldPin, const char* newPin) {
    // This compares against the stored PIN or the default "1234", and no usePin flag is involved.
    if (Pin() != oldPin) return CVT_WRONG_PIN;
    SetPin(newPin);
    return CVT_OK;
}

}  // namespace stub

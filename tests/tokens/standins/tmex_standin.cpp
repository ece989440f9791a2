// The tests' stand-in of the TMEX library ibfs32.so: the calls the 1-Wire
// plug-in makes, over keys kept in the shared state (standin_state.h), so
// every process sees the same line:
//
//   onewire/adapter                "<type> <port>" of the adapter there is
//   onewire/line                   the ROMs on the line in search order, one
//                                  per line as 16 hex digits, byte 0 first
//   onewire/line.next              the line after a swap (knob swap-at)
//   onewire/keys/<ROM>/formatted   present once the key's file system is
//   onewire/keys/<ROM>/capacity    bytes its files may hold (optional)
//   onewire/keys/<ROM>/fs/<name>.<extension hex>   files and directories
//   onewire/sessions               the sessions started and not yet ended
//
// The caller's state buffer holds the line position and the current
// directory, as the real library keeps them there. Knobs:
//
//   busy "<n>"                    the next n session starts find the port busy
//   start-fail "<n> <code>"       the next n session starts fail so
//   setup-fail "<n> <value>"      the next n TMSetup answer the value
//   big-handle "<n>"              the next n sessions get handles above 0x80000
//   force-<call> "<n> <code>"     the next n calls of that name answer the code
//   swap-at "<n> <call>"          at that call the line becomes line.next
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tokens/standins/standin_state.h"
#include "tokenplugins/cvonewire/tmex_api.h"

namespace fs = std::filesystem;
using cv::standin::KnobFires;
using cv::standin::LogCall;
using cv::standin::ReadText;
using cv::standin::StateLock;
using cv::standin::TakeKnob;
using cv::standin::WriteText;

namespace {

constexpr uint32_t kStateMagic = 0x544D4558;
constexpr int16_t kGeneralFailure = -1;
constexpr int16_t kExists = -12;

struct LineState {
    uint32_t magic;
    int32_t position;
    int32_t listed;      // entries listed by TMFirstFile/TMNextFile
    char directory[32];  // the current directory's entry, "" for the root
};
static_assert(sizeof(LineState) <= kTmexStateSize);

fs::path Folder() { return cv::standin::StateFolder() / "onewire"; }

LineState& StateOf(void* buffer) {
    auto* state = static_cast<LineState*>(buffer);
    if (state->magic != kStateMagic) *state = {kStateMagic, -1, 0, ""};
    return *state;
}

std::vector<std::string> Line() {
    std::istringstream text(ReadText(Folder() / "line"));
    std::vector<std::string> roms;
    for (std::string rom; text >> rom;) roms.push_back(rom);
    return roms;
}

// Runs the bookkeeping every call shares: the log, and the knobs that make
// it answer otherwise or change the line.
std::optional<int16_t> Enter(const std::string& call, const std::string& arguments = "") {
    LogCall(call, arguments);
    if (KnobFires("swap-at", call)) WriteText(Folder() / "line", ReadText(Folder() / "line.next"));
    if (const auto forced = TakeKnob("force-" + call)) return static_cast<int16_t>(std::stoi(*forced));
    return std::nullopt;
}

// The key the state stands on, when it is still on the line.
std::optional<fs::path> Key(void* buffer) {
    const LineState& state = StateOf(buffer);
    const std::vector<std::string> line = Line();
    if (state.position < 0 || size_t(state.position) >= line.size()) return std::nullopt;
    return Folder() / "keys" / line[state.position];
}

bool Formatted(const fs::path& key) { return fs::exists(key / "formatted"); }

fs::path CurrentDirectory(const fs::path& key, void* buffer) { return key / "fs" / StateOf(buffer).directory; }

std::string EntryName(const TMFileName& file) {
    char extension[4];
    std::snprintf(extension, sizeof extension, "%02X", file.extension);
    return std::string(file.name, 4) + "." + extension;
}

TMFileName FileNameOf(const std::string& entry) {
    TMFileName file{};
    std::memcpy(file.name, entry.data(), 4);
    file.extension = static_cast<uint8_t>(std::stoul(entry.substr(5), nullptr, 16));
    return file;
}

uintmax_t UsedBytes(const fs::path& key) {
    uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(key / "fs")) {
        if (entry.is_regular_file()) used += entry.file_size();
    }
    return used;
}

std::map<int16_t, fs::path>& OpenFiles() {
    static std::map<int16_t, fs::path> files;
    return files;
}

int16_t NewHandle(const fs::path& file) {
    int16_t handle = 0;
    while (OpenFiles().count(handle) != 0) ++handle;
    OpenFiles()[handle] = file;
    return handle;
}

// The key, formatted, and the path of a file entry in its current directory.
std::optional<int16_t> FileCall(void* buffer, const TMFileName* file, fs::path* path) {
    const auto key = Key(buffer);
    if (!key) return kGeneralFailure;
    if (!Formatted(*key)) return TMEX_NOT_INITIALISED;
    *path = CurrentDirectory(*key, buffer) / EntryName(*file);
    return std::nullopt;
}

int Sessions() { return std::stoi("0" + ReadText(Folder() / "sessions")); }

}  // namespace

#define TMEX_EXPORT extern "C" __attribute__((visibility("default")))

TMEX_EXPORT int32_t TMExtendedStartSession(int16_t port, int16_t type, void*) {
    StateLock lock;
    if (const auto forced = Enter("TMExtendedStartSession", std::to_string(type) + " " + std::to_string(port))) {
        return *forced;
    }
    if (TakeKnob("busy")) return 0;
    if (const auto failure = TakeKnob("start-fail")) return std::stoi(*failure);
    std::istringstream adapter(ReadText(Folder() / "adapter"));
    int adapterType = 0, adapterPort = 0;
    if (!(adapter >> adapterType >> adapterPort) || adapterType != type || adapterPort != port) return -201;
    const int started = std::stoi("0" + ReadText(Folder() / "started")) + 1;
    WriteText(Folder() / "started", std::to_string(started));
    WriteText(Folder() / "sessions", std::to_string(Sessions() + 1));
    return TakeKnob("big-handle") ? 0x80000 + started : started;
}

TMEX_EXPORT int16_t TMSetup(int32_t) {
    StateLock lock;
    if (const auto forced = Enter("TMSetup")) return *forced;
    if (const auto value = TakeKnob("setup-fail")) return static_cast<int16_t>(std::stoi(*value));
    return 1;
}

TMEX_EXPORT int16_t TMClose(int32_t) {
    StateLock lock;
    return Enter("TMClose").value_or(1);
}

TMEX_EXPORT int16_t TMEndSession(int32_t) {
    StateLock lock;
    if (const auto forced = Enter("TMEndSession")) return *forced;
    WriteText(Folder() / "sessions", std::to_string(Sessions() - 1));
    return 1;
}

TMEX_EXPORT int16_t TMValidSession(int32_t) { return 1; }

TMEX_EXPORT int16_t TMFirst(int32_t, void* buffer) {
    StateLock lock;
    if (const auto forced = Enter("TMFirst")) return *forced;
    StateOf(buffer).position = 0;
    return Line().empty() ? 0 : 1;
}

TMEX_EXPORT int16_t TMNext(int32_t, void* buffer) {
    StateLock lock;
    if (const auto forced = Enter("TMNext")) return *forced;
    LineState& state = StateOf(buffer);
    ++state.position;
    return size_t(state.position) < Line().size() ? 1 : 0;
}

TMEX_EXPORT int16_t TMRom(int32_t, void* buffer, int16_t* rom) {
    StateLock lock;
    if (const auto forced = Enter("TMRom")) return *forced;
    const auto key = Key(buffer);
    if (!key) return kGeneralFailure;
    const std::string hex = key->filename().string();
    for (int i = 0; i < 8; ++i) rom[i] = static_cast<int16_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return 1;
}

TMEX_EXPORT int16_t TMChangeDirectory(int32_t, void* buffer, int16_t, TMDirectoryPath* path) {
    StateLock lock;
    if (const auto forced = Enter("TMChangeDirectory")) return *forced;
    const auto key = Key(buffer);
    if (!key) return kGeneralFailure;
    if (!Formatted(*key)) return TMEX_NOT_INITIALISED;
    LineState& state = StateOf(buffer);
    if (path->count == 0) {
        state.directory[0] = '\0';
        return 1;
    }
    const std::string entry = EntryName(
        TMFileName{{path->entries[0][0], path->entries[0][1], path->entries[0][2], path->entries[0][3]}, 0x7F});
    if (path->count != 1 || !fs::is_directory(*key / "fs" / entry)) return TMEX_DIRECTORY_MISSING;
    std::snprintf(state.directory, sizeof state.directory, "%s", entry.c_str());
    return 1;
}

TMEX_EXPORT int16_t TMDirectoryMR(int32_t, void* buffer, int16_t, TMFileName* directory) {
    StateLock lock;
    if (const auto forced = Enter("TMDirectoryMR", EntryName(*directory))) return *forced;
    fs::path path;
    if (const auto failed = FileCall(buffer, directory, &path)) return *failed;
    if (fs::exists(path)) return kExists;
    fs::create_directories(path);
    return 1;
}

TMEX_EXPORT int16_t TMFormat(int32_t, void* buffer) {
    StateLock lock;
    if (const auto forced = Enter("TMFormat")) return *forced;
    const auto key = Key(buffer);
    if (!key) return kGeneralFailure;
    fs::remove_all(*key / "fs");
    fs::create_directories(*key / "fs");
    WriteText(*key / "formatted", "");
    StateOf(buffer).directory[0] = '\0';
    return 1;
}

TMEX_EXPORT int16_t TMFirstFile(int32_t session, void* buffer, TMFileName* file);

TMEX_EXPORT int16_t TMNextFile(int32_t, void* buffer, TMFileName* file) {
    StateLock lock;
    if (const auto forced = Enter("TMNextFile")) return *forced;
    const auto key = Key(buffer);
    if (!key) return kGeneralFailure;
    if (!Formatted(*key)) return TMEX_NOT_INITIALISED;
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(CurrentDirectory(*key, buffer))) {
        entries.push_back(entry.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    LineState& state = StateOf(buffer);
    if (size_t(state.listed) >= entries.size()) return 0;
    *file = FileNameOf(entries[state.listed++]);
    return 1;
}

TMEX_EXPORT int16_t TMFirstFile(int32_t session, void* buffer, TMFileName* file) {
    StateOf(buffer).listed = 0;
    {
        StateLock lock;
        if (const auto forced = Enter("TMFirstFile")) return *forced;
    }
    return TMNextFile(session, buffer, file);
}

TMEX_EXPORT int16_t TMOpenFile(int32_t, void* buffer, TMFileName* file) {
    StateLock lock;
    if (const auto forced = Enter("TMOpenFile", EntryName(*file))) return *forced;
    fs::path path;
    if (const auto failed = FileCall(buffer, file, &path)) return *failed;
    if (!fs::is_regular_file(path)) return TMEX_NOT_FOUND;
    return NewHandle(path);
}

TMEX_EXPORT int16_t TMCreateFile(int32_t, void* buffer, int16_t* maxWrite, TMFileName* file) {
    StateLock lock;
    if (const auto forced = Enter("TMCreateFile", EntryName(*file))) return *forced;
    fs::path path;
    if (const auto failed = FileCall(buffer, file, &path)) return *failed;
    if (fs::exists(path)) return kExists;
    WriteText(path, "");
    *maxWrite = 0x7FFF;
    return NewHandle(path);
}

TMEX_EXPORT int16_t TMCloseFile(int32_t, void*, int16_t handle) {
    StateLock lock;
    if (const auto forced = Enter("TMCloseFile")) return *forced;
    return OpenFiles().erase(handle) == 1 ? 1 : kGeneralFailure;
}

TMEX_EXPORT int16_t TMReadFile(int32_t, void*, int16_t handle, uint8_t* data, int16_t size) {
    StateLock lock;
    if (const auto forced = Enter("TMReadFile", std::to_string(size))) return *forced;
    const auto open = OpenFiles().find(handle);
    if (open == OpenFiles().end()) return kGeneralFailure;
    const std::string content = ReadText(open->second);
    if (content.size() > size_t(size)) return TMEX_BUFFER_TOO_SMALL;
    std::memcpy(data, content.data(), content.size());
    return static_cast<int16_t>(content.size());
}

TMEX_EXPORT int16_t TMWriteFile(int32_t, void* buffer, int16_t handle, const uint8_t* data, int16_t size) {
    StateLock lock;
    if (const auto forced = Enter("TMWriteFile", std::to_string(size))) return *forced;
    const auto open = OpenFiles().find(handle);
    const auto key = Key(buffer);
    if (open == OpenFiles().end() || !key) return kGeneralFailure;
    const std::string capacity = ReadText(*key / "capacity");
    if (!capacity.empty() && UsedBytes(*key) + size_t(size) > std::stoull(capacity)) return TMEX_NO_SPACE;
    WriteText(open->second, std::string(reinterpret_cast<const char*>(data), size));
    return size;
}

TMEX_EXPORT int16_t TMDeleteFile(int32_t, void* buffer, TMFileName* file) {
    StateLock lock;
    if (const auto forced = Enter("TMDeleteFile", EntryName(*file))) return *forced;
    fs::path path;
    if (const auto failed = FileCall(buffer, file, &path)) return *failed;
    if (!fs::is_regular_file(path)) return TMEX_NOT_FOUND;
    fs::remove(path);
    return 1;
}

// Each load of the library is logged, so a test sees the plug-in reload it.
__attribute__((constructor)) static void Loaded() {
    StateLock lock;
    LogCall("load");
}

// The tests' stand-in of the USB token vendor's rtAPIEX.so: the calls the
// plug-in makes, over tokens kept as folders in the shared state
// (standin_state.h), so every process sees the same tokens:
//
//   usb/<reader>/id, userpin, adminpin, retries   the token in that reader
//                                                 (id in hexadecimal; retries
//                                                 left for the user PIN)
//   usb/<reader>/capacity                         bytes its files may hold (optional)
//   usb/<reader>/mf/<XXXX>                        folders and files by identifier
//   usb/<reader>/mf/.../<XXXX>.rules              a file's rules: operation,
//                                                 allowed, allowed, three times
//   usb/<reader>/.lock                            rtLock's lock, across processes
//
// Rules are enforced for read (0), update (1) and delete (6). A reader whose
// folder goes away is pulled out: calls on it fail. Knobs:
//
//   enum-fail "<n> <card code hex>"   the next n enumerations fail with that code
//   short-update "<n>"                the next n updates write half the bytes
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tokens/standins/standin_state.h"
#include "tokenplugins/cvrusk/rtapi.h"

namespace fs = std::filesystem;
using cv::standin::LogCall;
using cv::standin::ReadText;
using cv::standin::StateLock;
using cv::standin::TakeKnob;
using cv::standin::WriteText;

namespace {

// The system error reported when a reader's token is missing or the reader lock cannot be taken.
constexpr uint32_t kDeviceGone = 1167;

// Per-thread error state returned by rtGetLastError; every Fail sets it and every Succeed resets
// it, so it always describes the thread's latest call.
thread_local uint32_t lastSystem = 0;
thread_local uint16_t lastCard = RTSW_NO_ERROR;

// Returns 0, the vendor calls' failure result, while Succeed returns 1.
int Fail(uint16_t card, uint32_t system = 0) {
    lastCard = card;
    lastSystem = system;
    return 0;
}

int Succeed() {
    lastCard = RTSW_NO_ERROR;
    lastSystem = 0;
    return 1;
}

fs::path Readers() { return cv::standin::StateFolder() / "usb"; }

// What an RT_HANDLE points to: created by rtOpenReaderA and deleted by rtCloseReader. folder is
// relative to mf, with empty meaning mf itself. role is set by rtLoginA and belongs to this handle
// only. lockFd is open while rtLock holds the reader lock.
struct Reader {
    std::string name;
    fs::path folder;    // the current folder, under mf
    fs::path selected;  // the selected file
    uint8_t role = RT_RULE_NONE;
    int lockFd = -1;
    fs::path root() const { return Readers() / name; }
    // The token counts as present only while its id file exists, so deleting the reader folder
    // makes every call that checks presence fail.
    bool present() const { return fs::exists(root() / "id"); }
};

// What an RT_ENUM points to; rtEnumReadersClose frees it.
struct ReaderEnum {
    std::vector<std::string> names;
};

// What an RT_FCP points to; Select fills it in.
struct Fcp {
    bool isFolder = false;
    uint16_t id = 0;
    uint32_t length = 0;
};

std::string Hex4(uint16_t id) {
    char text[8];
    // Zero-padded uppercase, so id 0x1a becomes "001A", matching the names of entries under mf.
    std::snprintf(text, sizeof text, "%04X", id);
    return text;
}

bool IdName(const std::string& name, uint16_t* id) {
    // Only four-character names count as ids, so "001A.rules" is skipped when listing.
    if (name.size() != 4) return false;
    *id = static_cast<uint16_t>(std::stoul(name, nullptr, 16));
    return true;
}

// The rules of a file or folder; none kept means open to anyone.
bool Allowed(const Reader& reader, const fs::path& file, uint8_t operation) {
    // Each line holds "operation allowed allowed". A missing rules file reads as empty and
    // therefore allows everything.
    std::istringstream words(ReadText(file.string() + ".rules"));
    for (unsigned op = 0, first = 0, second = 0; words >> op >> first >> second;) {
        if (op != operation) continue;
        for (const unsigned allowed : {first, second}) {
            // The first line for the operation decides: access is granted if either entry is
            // anyone, or is a role other than none that equals the handle's role. Later lines for
            // the same operation are never consulted.
            if (allowed == RT_RULE_ANYONE || (allowed != RT_RULE_NONE && allowed == reader.role)) return true;
        }
        return false;
    }
    // No line for this operation means the operation is open.
    return true;
}

uintmax_t UsedBytes(const Reader& reader) {
    uintmax_t used = 0;
    for (const auto& entry : fs::recursive_directory_iterator(reader.root() / "mf")) {
        // Counts file contents in every folder but not the .rules files, so rules never use up
        // capacity.
        if (entry.is_regular_file() && entry.path().extension() != ".rules") used += entry.file_size();
    }
    return used;
}

void WriteRules(const fs::path& file, const RT_ACCESS_RULE rules[3]) {
    std::ostringstream text;
    for (int i = 0; i < 3; ++i) {
        text << unsigned(rules[i].operation) << ' ' << unsigned(rules[i].allowed[0]) << ' '
             << unsigned(rules[i].allowed[1]) << '\n';
    }
    WriteText(file.string() + ".rules", text.str());
}

// The reader of a handle, when its token is still there.
Reader* Present(RT_HANDLE handle) {
    auto* reader = static_cast<Reader*>(handle);
    // Returns null both for a null handle and for a token that has been pulled out.
    return reader != nullptr && reader->present() ? reader : nullptr;
}

fs::path Current(const Reader& reader) { return reader.root() / "mf" / reader.folder; }

int Select(Reader& reader, const fs::path& child, Fcp* fcp) {
    uint16_t id = 0;
    // IdName's result is ignored; a name that is not four characters leaves the id at 0.
    IdName(child.filename().string(), &id);
    if (fs::is_directory(child)) {
        // Selecting a folder moves into it and drops the file selection; selecting a file leaves
        // the current folder unchanged.
        reader.folder /= child.filename();
        reader.selected.clear();
    } else {
        reader.selected = child;
    }
    if (fcp != nullptr)
        *fcp = {fs::is_directory(child), id, fs::is_directory(child) ? 0u : uint32_t(fs::file_size(child))};
    return Succeed();
}

}  // namespace

// Default visibility lets the plug-in resolve these names from the shared object.
#define RT_EXPORT extern "C" __attribute__((visibility("default")))

RT_EXPORT void rtGetLastError(uint32_t* systemError, uint16_t* cardCode) {
    *systemError = lastSystem;
    *cardCode = lastCard;
}

RT_EXPORT int rtEnumReadersA(const char* filter, RT_ENUM* list) {
    StateLock lock;
    LogCall("rtEnumReadersA", filter);
    // The knob value is parsed as hexadecimal: "1 1234" fails the next enumeration with card code
    // 0x1234 and allocates no list.
    if (const auto failure = TakeKnob("enum-fail"))
        return Fail(static_cast<uint16_t>(std::stoul(*failure, nullptr, 16)));
    // Ownership passes to the caller until rtEnumReadersClose.
    auto* readers = new ReaderEnum;
    std::error_code ignored;
    // A missing usb folder gives an empty list instead of throwing.
    for (const auto& entry : fs::directory_iterator(Readers(), ignored)) {
        const std::string name = entry.path().filename().string();
        // The filter is a substring match, and readers without an id file are left out. An empty
        // filter matches every reader.
        if (name.find(filter) != std::string::npos && fs::exists(entry.path() / "id")) readers->names.push_back(name);
    }
    // Sorting keeps index order stable across calls and processes.
    std::sort(readers->names.begin(), readers->names.end());
    *list = readers;
    return Succeed();
}

RT_EXPORT int rtGetReadersCount(RT_ENUM list) {
    LogCall("rtGetReadersCount");
    return static_cast<int>(static_cast<ReaderEnum*>(list)->names.size());
}

RT_EXPORT int rtGetReaderNameFromListA(RT_ENUM list, int index, char* name, uint32_t size) {
    const auto& names = static_cast<ReaderEnum*>(list)->names;
    // size must also fit the terminator: a name "r1" needs size 3 or more.
    if (index < 0 || size_t(index) >= names.size() || names[index].size() >= size) return Fail(0x6A86);
    std::memcpy(name, names[index].c_str(), names[index].size() + 1);
    return Succeed();
}

RT_EXPORT int rtEnumReadersClose(RT_ENUM list) {
    delete static_cast<ReaderEnum*>(list);
    return Succeed();
}

RT_EXPORT int rtOpenReaderA(const char* name, RT_HANDLE* handle) {
    StateLock lock;
    LogCall("rtOpenReaderA", name);
    // A new handle starts at the mf root, logged out and unlocked.
    auto* reader = new Reader{name, {}, {}, RT_RULE_NONE, -1};
    if (!reader->present()) {
        delete reader;
        return Fail(RTSW_NO_ERROR, kDeviceGone);
    }
    *handle = reader;
    return Succeed();
}

RT_EXPORT int rtCloseReader(RT_HANDLE handle) {
    LogCall("rtCloseReader");
    auto* reader = static_cast<Reader*>(handle);
    // Closing the descriptor also releases a lock still held through rtLock.
    if (reader->lockFd >= 0) ::close(reader->lockFd);
    delete reader;
    return Succeed();
}

RT_EXPORT int rtGetTokenID(RT_HANDLE handle, uint32_t* id) {
    StateLock lock;
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    *id = static_cast<uint32_t>(std::stoul(ReadText(reader->root() / "id"), nullptr, 16));
    return Succeed();
}

// Waits for the reader's lock as long as another process holds it.
RT_EXPORT int rtLock(RT_HANDLE handle) {
    auto* reader = static_cast<Reader*>(handle);
    {
        StateLock lock;
        LogCall("rtLock");
        if (!reader->present()) return Fail(RTSW_NO_ERROR, kDeviceGone);
    }
    // flock locks belong to the open file, so two handles on one reader block each other even
    // inside one process.
    reader->lockFd = ::open((reader->root() / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (reader->lockFd < 0 || ::flock(reader->lockFd, LOCK_EX) != 0) return Fail(RTSW_NO_ERROR, kDeviceGone);
    return Succeed();
}

RT_EXPORT int rtUnlock(RT_HANDLE handle) {
    LogCall("rtUnlock");
    auto* reader = static_cast<Reader*>(handle);
    if (reader->lockFd >= 0) ::close(reader->lockFd);
    reader->lockFd = -1;
    return Succeed();
}

RT_EXPORT int rtLoginA(RT_HANDLE handle, uint8_t kind, const char* pin) {
    StateLock lock;
    LogCall("rtLoginA", std::to_string(kind));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path retriesFile = reader->root() / "retries";
    // The "0" prefix lets an empty or missing file parse as 0 ("3" becomes "03", which is 3), so a
    // token with no retries file refuses user logins.
    const int retries = std::stoi("0" + ReadText(retriesFile));
    // Only user logins use the retry counter; admin logins are never refused for lack of retries.
    if (kind == RT_RULE_USER && retries <= 0) return Fail(0x6983);
    const std::string expected = ReadText(reader->root() / (kind == RT_RULE_ADMIN ? "adminpin" : "userpin"));
    if (pin == nullptr || expected != pin) {
        if (kind == RT_RULE_USER) WriteText(retriesFile, std::to_string(retries - 1));
        // For a user PIN, retries 3 becomes 2 in the file and the code is 0x63C2. For an admin PIN
        // the file is unchanged, and max keeps the low bits from going negative.
        return Fail(static_cast<uint16_t>(0x63C0 | std::max(retries - 1, 0)));
    }
    // A correct user PIN resets the counter to 10.
    if (kind == RT_RULE_USER) WriteText(retriesFile, "10");
    reader->role = kind;
    return Succeed();
}

RT_EXPORT int rtLogout(RT_HANDLE handle) {
    LogCall("rtLogout");
    // Logs out this handle only, with no presence check.
    static_cast<Reader*>(handle)->role = RT_RULE_NONE;
    return Succeed();
}

RT_EXPORT int rtSelectMF(RT_HANDLE handle) {
    StateLock lock;
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    reader->folder.clear();
    reader->selected.clear();
    return Succeed();
}

RT_EXPORT int rtSelectChildFolderByID(RT_HANDLE handle, uint16_t id) {
    StateLock lock;
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path child = Current(*reader) / Hex4(id);
    if (!fs::is_directory(child)) return Fail(RTSW_FILE_NOT_FOUND);
    return Select(*reader, child, nullptr);
}

RT_EXPORT int rtSelectUpperFolder(RT_HANDLE handle) {
    Reader* reader = Present(handle);
    if (reader == nullptr || reader->folder.empty()) return Fail(RTSW_FILE_NOT_FOUND);
    // Holds no state lock; from a folder one level under mf, parent_path is empty, which returns
    // to the root.
    reader->folder = reader->folder.parent_path();
    return Succeed();
}

RT_EXPORT int rtSelectChildFileObject(RT_HANDLE handle, int mode, uint16_t previous, RT_FCP fcp) {
    StateLock lock;
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    std::vector<uint16_t> ids;
    // Folders and files are both listed, so stepping onto a folder through Select moves into it.
    for (const auto& entry : fs::directory_iterator(Current(*reader))) {
        uint16_t id = 0;
        if (IdName(entry.path().filename().string(), &id)) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    // First mode takes the smallest id; otherwise the next id above previous, so ids 0001, 0002,
    // 1000 with previous 0002 give 1000. Once previous is the last id, the call fails.
    const auto next = mode == RT_SELECT_FIRST ? ids.begin() : std::upper_bound(ids.begin(), ids.end(), previous);
    if (next == ids.end()) return Fail(RTSW_FILE_NOT_FOUND);
    return Select(*reader, Current(*reader) / Hex4(*next), static_cast<Fcp*>(fcp));
}

RT_EXPORT int rtSelectChildFileByID(RT_HANDLE handle, uint16_t id, RT_FCP fcp) {
    StateLock lock;
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path child = Current(*reader) / Hex4(id);
    // Only regular files match; folders are entered through rtSelectChildFolderByID.
    if (!fs::is_regular_file(child)) return Fail(RTSW_FILE_NOT_FOUND);
    return Select(*reader, child, static_cast<Fcp*>(fcp));
}

RT_EXPORT int rtFCP_CreateFCP(RT_FCP* fcp) {
    *fcp = new Fcp;
    return Succeed();
}

RT_EXPORT int rtFCP_RemoveFCP(RT_FCP fcp) {
    delete static_cast<Fcp*>(fcp);
    return Succeed();
}

RT_EXPORT int rtFCP_GetIsFolder(RT_FCP fcp, int* isFolder) {
    *isFolder = static_cast<Fcp*>(fcp)->isFolder ? 1 : 0;
    return Succeed();
}

RT_EXPORT int rtFCP_GetFileID(RT_FCP fcp, uint16_t* id) {
    *id = static_cast<Fcp*>(fcp)->id;
    return Succeed();
}

RT_EXPORT int rtFCP_GetFileLength(RT_FCP fcp, uint32_t* length) {
    *length = static_cast<Fcp*>(fcp)->length;
    return Succeed();
}

RT_EXPORT int rtReadFile(RT_HANDLE handle, uint32_t offset, void* buffer, uint32_t size, uint32_t* done) {
    StateLock lock;
    LogCall("rtReadFile", std::to_string(size));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    if (!fs::is_regular_file(reader->selected)) return Fail(RTSW_FILE_NOT_FOUND);
    if (!Allowed(*reader, reader->selected, RT_OP_READ)) return Fail(RTSW_SECURITY_NOT_SATISFIED);
    const std::string content = ReadText(reader->selected);
    *done = offset < content.size() ? std::min<uint32_t>(size, uint32_t(content.size()) - offset) : 0;
    std::memcpy(buffer, content.data() + std::min<size_t>(offset, content.size()), *done);
    return Succeed();
}

RT_EXPORT int rtUpdateFile(RT_HANDLE handle, uint32_t offset, const void* data, uint32_t size, uint32_t* done) {
    StateLock lock;
    LogCall("rtUpdateFile", std::to_string(size));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    if (!fs::is_regular_file(reader->selected)) return Fail(RTSW_FILE_NOT_FOUND);
    if (!Allowed(*reader, reader->selected, RT_OP_UPDATE)) return Fail(RTSW_SECURITY_NOT_SATISFIED);
    std::string content = ReadText(reader->selected);
    // An offset equal to the length is accepted and writes nothing; anything beyond it fails.
    if (offset > content.size()) return Fail(0x6B00);
    *done = std::min<uint32_t>(size, uint32_t(content.size()) - offset);
    // Each use of the knob halves the reported and written count (2 becomes 1), with the call
    // still succeeding.
    if (TakeKnob("short-update")) *done /= 2;
    content.replace(offset, *done, static_cast<const char*>(data), *done);
    WriteText(reader->selected, content);
    return Succeed();
}

RT_EXPORT int rtCreateFile(RT_HANDLE handle, uint16_t id, uint32_t size, const RT_ACCESS_RULE rules[3]) {
    StateLock lock;
    LogCall("rtCreateFile", Hex4(id) + " " + std::to_string(size) + " " + std::to_string(rules[0].allowed[0]) + " " +
                                std::to_string(rules[0].allowed[1]));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path child = Current(*reader) / Hex4(id);
    if (fs::exists(child)) return Fail(RTSW_FILE_EXISTS);
    const std::string capacity = ReadText(reader->root() / "capacity");
    // Capacity is decimal bytes, and a missing file means no limit: capacity 100 with 80 used
    // refuses a 30-byte file.
    if (!capacity.empty() && UsedBytes(*reader) + size > std::stoull(capacity)) return Fail(RTSW_NOT_ENOUGH_SPACE);
    // The file is zero-filled to its final length, since rtUpdateFile cannot grow it later.
    WriteText(child, std::string(size, '\0'));
    WriteRules(child, rules);
    return Succeed();
}

RT_EXPORT int rtCreateFolder(RT_HANDLE handle, uint16_t id, const RT_ACCESS_RULE rules[3]) {
    StateLock lock;
    LogCall("rtCreateFolder", Hex4(id));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path child = Current(*reader) / Hex4(id);
    // Folders are not checked against capacity.
    if (fs::exists(child)) return Fail(RTSW_FILE_EXISTS);
    fs::create_directories(child);
    WriteRules(child, rules);
    return Succeed();
}

RT_EXPORT int rtDeleteFileObjectInCurrentFolder(RT_HANDLE handle, uint16_t id) {
    StateLock lock;
    // The logged folder is relative to mf, empty at the root.
    LogCall("rtDeleteFileObjectInCurrentFolder",
            (Present(handle) ? static_cast<Reader*>(handle)->folder.string() : "") + " " + Hex4(id));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    const fs::path child = Current(*reader) / Hex4(id);
    if (!fs::exists(child)) return Fail(RTSW_DELETED_FILE_MISSING);
    // Only the target's own delete rule is checked; for a folder, the rules of its contents are
    // not consulted.
    if (!Allowed(*reader, child, RT_OP_DELETE)) return Fail(RTSW_SECURITY_NOT_SATISFIED);
    fs::remove_all(child);
    // Removes the rules file lying beside the target, which remove_all does not reach.
    fs::remove(child.string() + ".rules");
    return Succeed();
}

RT_EXPORT int rtInitializeToken(RT_HANDLE handle, uint8_t p1, uint8_t p2, uint8_t p3) {
    StateLock lock;
    LogCall("rtInitializeToken", std::to_string(p1) + " " + std::to_string(p2) + " " + std::to_string(p3));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    // Requires an admin login on this very handle.
    if (reader->role != RT_RULE_ADMIN) return Fail(RTSW_SECURITY_NOT_SATISFIED);
    // Empties mf but keeps the id, PINs, retries and capacity; p1 to p3 are only logged.
    fs::remove_all(reader->root() / "mf");
    fs::create_directories(reader->root() / "mf");
    return Succeed();
}

RT_EXPORT int rtChangePINA(RT_HANDLE handle, uint8_t kind, const char* pin) {
    StateLock lock;
    LogCall("rtChangePINA", std::to_string(kind));
    Reader* reader = Present(handle);
    if (reader == nullptr) return Fail(RTSW_NO_ERROR, kDeviceGone);
    // A handle may change the PIN of its own role, and an admin may change either PIN.
    if (reader->role != kind && reader->role != RT_RULE_ADMIN) return Fail(RTSW_SECURITY_NOT_SATISFIED);
    WriteText(reader->root() / (kind == RT_RULE_ADMIN ? "adminpin" : "userpin"), pin);
    return Succeed();
}

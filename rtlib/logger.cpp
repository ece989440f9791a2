/*
 * Implements CLogger. Init or InitFromRegistry stores the path and creates the named mutex for it
 * under state_. Each CV_LOG first calls SetLocation, which keeps the position and last error in a
 * thread-local table keyed by logger; then Print or PrintShort reaches WriteLine. WriteLine takes
 * that entry, copies the settings under state_, waits for the named mutex, appends header and
 * text, and restores the caller's last error. DumpRegistry walks a registry subtree and logs each
 * value through CV_LOG.
 */
#include "rtlib/logger.h"

#include "rtlib/log_line.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <new>
#include <unordered_map>

#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"

namespace {

// A writer that holds the log mutex longer than this (a hung process, or a
// local user squatting on the machine-wide name) costs us that line, not the
// caller's thread.
constexpr uint32_t kMutexWaitMs = 5000;

// The mutex name is this prefix, then the log path, then the suffix.
constexpr const char* kMutexPrefix = "Global\\1H68DMNGD9LSMVH_LOGGER_";
constexpr const char* kMutexSuffix = "_SECTION_MUTEX";
// Only backslashes past "Global\" become slashes: the path's own.
constexpr size_t kFirstReplacedIndex = 16;

// Registry value data the logger reads at most.
constexpr size_t kMaxRegistryData = 4096;

using cv::log::PendingLocation;

// The source position of the next line, per thread and per logger, so that
// concurrent callers never swap each other's position or last error.
thread_local std::unordered_map<const CLogger*, PendingLocation> tPending;

// Takes (and forgets) the calling thread's pending location for the logger;
// without one the line carries no position and the current last error.
PendingLocation TakeLocation(const CLogger* logger) {
    auto it = tPending.find(logger);
    if (it == tPending.end()) {
        PendingLocation none;
        none.lastError = cv::GetLastError();
        return none;
    }
    PendingLocation location = it->second;
    // The entry is erased so that a later line without SetLocation does not reuse this position.
    tPending.erase(it);
    return location;
}

bool Acquired(uint32_t waitResult) {
    // An abandoned result also hands the mutex to this thread, so the line is still written and
    // the mutex released.
    return waitResult == cv::sync::kWaitObject0 || waitResult == cv::sync::kWaitAbandoned0;
}

const char* TypeName(uint32_t type) {
    switch (type) {
        case cv::reg::kNone: return "REG_NONE";
        case cv::reg::kSz: return "REG_SZ";
        case cv::reg::kExpandSz: return "REG_EXPAND_SZ";
        case cv::reg::kBinary: return "REG_BINARY";
        case cv::reg::kDword: return "REG_DWORD";
        case cv::reg::kDwordBigEndian: return "REG_DWORD_BIG_ENDIAN";
        case cv::reg::kLink: return "REG_LINK";
        case cv::reg::kMultiSz: return "REG_MULTI_SZ";
        case cv::reg::kResourceList: return "REG_RESOURCE_LIST";
        case cv::reg::kQword: return "REG_QWORD";
        default: return "UNKNOWN";
    }
}

// Text of a registry value up to its first NUL or the end of its data, so a
// value stored without a terminator is never read past.
std::string TextOf(const std::vector<uint8_t>& data) {
    // Example: bytes {'a','b',0,'c'} give "ab"; data with no zero gives every byte.
    const auto end = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), end);
}

}  // namespace

CLogger::CLogger() = default;

CLogger::~CLogger() {
    std::lock_guard lock(state_);
    CloseMutex();
    enabled_ = false;
}

void CLogger::CloseMutex() {
    // open_ is cleared before the mutex is dropped. A line already writing holds its own
    // shared_ptr copy, which keeps the mutex alive until that line is done.
    open_ = false;
    mutex_.reset();
}

std::string CLogger::MutexName(std::string_view path) {
    std::string name = kMutexPrefix;
    name += path;
    name += kMutexSuffix;
    // Only characters from kFirstReplacedIndex onward are changed, so the prefix stays exactly as
    // written.
    std::replace(name.begin() + kFirstReplacedIndex, name.end(), '\\', '/');
    return name;
}

std::string_view CLogger::ShortSourceName(const char* sourceFile) {
    if (sourceFile == nullptr) return {};
    const std::string_view name(sourceFile);
    const size_t last = name.find_last_of("\\/");
    // Example: "src\rtlib\logger.cpp" has its last separator at 9 and the one before at 3, giving
    // "rtlib\logger.cpp". A name whose only separator is at 0 is returned whole.
    if (last == std::string_view::npos || last == 0) return name;
    const size_t before = name.find_last_of("\\/", last - 1);
    if (before == std::string_view::npos) return name;
    return name.substr(before + 1);
}

void CLogger::Init(bool enabled, std::string_view path) {
    // The caller's last error is saved before any system call and restored on each return path.
    const uint32_t callerError = cv::GetLastError();
    std::lock_guard lock(state_);
    enabled_ = enabled;
    moduleName_.clear();
    CloseMutex();
    // An empty path, or one longer than kMaxPath, leaves the logger disabled with no path and no
    // mutex.
    if (path.size() > kMaxPath || path.empty()) {
        path_.clear();
        enabled_ = false;
        cv::SetLastError(callerError);
        return;
    }
    path_.assign(path);
    mutex_ = cv::sync::CreateMutex(MutexName(path_), false);
    // A wait that times out does not disable logging; only a mutex that could not be created does.
    if (mutex_ && Acquired(mutex_->Wait(kMutexWaitMs))) mutex_->Release();
    if (!mutex_) {
        path_.clear();
        enabled_ = false;
    }
    open_ = mutex_ != nullptr;
    cv::SetLastError(callerError);
}

bool CLogger::InitFromRegistry(cv::reg::Hive root, std::string_view subkey, std::string_view valueName) {
    cv::reg::Key key;
    if (cv::reg::Key::Open(root, subkey, key) != cv::win32::kSuccess) return false;
    cv::reg::Value value;
    if (key.QueryValue(valueName, value) != cv::win32::kSuccess) return false;
    // Oversized data is refused before Init, so the earlier setup stays in force.
    if (value.data.size() > kMaxRegistryData) return false;
    Init(true, TextOf(value.data));
    uint32_t trace = 0;
    // For valueName "Interface" the DWORD read is "InterfaceTrace". A missing or zero value turns
    // tracing off.
    SetTracing(key.GetDword(std::string(valueName) + "Trace", trace) == cv::win32::kSuccess && trace != 0);
    std::lock_guard lock(state_);
    // The module name is set after Init because Init clears it. It is cut to kMaxName characters.
    moduleName_.assign(valueName.substr(0, kMaxName));
    return true;
}

std::string CLogger::Path() const {
    std::lock_guard lock(state_);
    return path_;
}

std::string CLogger::ModuleName() const {
    std::lock_guard lock(state_);
    return moduleName_;
}

void CLogger::SetLabel(std::string_view label) {
    std::lock_guard lock(state_);
    label_.assign(label.substr(0, kMaxName));
}

void CLogger::SetDetailed(int detailed) { detailed_ = detailed; }

CLogger& CLogger::SetLocation(const char* sourceFile, int line, uint32_t lastError) {
    // Nothing is stored while logging is off, which matches Print returning before it would take
    // the entry.
    if (IsOpen() && enabled_) tPending[this] = PendingLocation{sourceFile ? sourceFile : "", line, lastError};
    return *this;
}

void CLogger::Print(const char* format, ...) {
    if (!IsOpen() || !enabled_) return;
    va_list args;
    va_start(args, format);
    VPrint(0, format, args);
    va_end(args);
}

void CLogger::PrintLevel(int level, const char* format, ...) {
    if (!IsOpen() || !enabled_) return;
    va_list args;
    va_start(args, format);
    VPrint(level, format, args);
    va_end(args);
}

// The header form follows detailed_ as it is at the moment of the call.
void CLogger::VPrint(int /*level*/, const char* format, va_list args) { WriteLine(detailed_ != 0, format, args); }

void CLogger::PrintShort(const char* format, ...) {
    if (!IsOpen() || !enabled_) return;
    va_list args;
    va_start(args, format);
    WriteLine(false, format, args);
    va_end(args);
}

void CLogger::WriteLine(bool detailed, const char* format, va_list args) {
    // The entry is taken before anything else, so it is removed and its last error restored even
    // when logging was turned off meanwhile.
    const PendingLocation location = TakeLocation(this);
    if (!IsOpen() || !enabled_) {
        cv::SetLastError(location.lastError);
        return;
    }
    std::shared_ptr<cv::sync::NamedMutex> mutex;
    std::string path, label;
    {
        // Copies are taken under state_ so that a concurrent Init cannot change them halfway
        // through the line. The shared_ptr copy keeps the mutex alive outside the lock.
        std::lock_guard lock(state_);
        mutex = mutex_;
        path = path_;
        label = label_;
    }
    // A line that cannot get the mutex in time is dropped rather than written
    // unguarded, which could interleave with another writer's line.
    if (mutex && Acquired(mutex->Wait(kMutexWaitMs))) {
        cv::log::AppendLine(file_, path,
                            cv::log::LineHeader(detailed, label, location) + cv::log::FormatV(format, args), label,
                            location);
        mutex->Release();
    }
    // Writing the file can change the last error, so the caller's value is set back afterwards.
    cv::SetLastError(location.lastError);
}

void CLogger::DumpBinary(const char* valueName, const char* typeName, const void* bytes, size_t length) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    try {
        // Two hex digits are needed per byte; if that allocation fails, only a short failure line
        // is logged.
        hex.resize(2 * length);
    } catch (const std::bad_alloc&) {
        CV_LOG(*this, "Failed to allocate %zu bytes\n", 2 * length + 1);
        return;
    }
    const auto* data = static_cast<const uint8_t*>(bytes);
    for (size_t i = 0; i < length; ++i) {
        // High nibble first, so the byte 0x3C prints as "3C".
        hex[2 * i] = kHex[data[i] >> 4];
        hex[2 * i + 1] = kHex[data[i] & 0x0F];
    }
    CV_LOG(*this, "%s %s = (binary) %s\n", typeName, valueName, hex.c_str());
}

void CLogger::DumpRegistry(cv::reg::Hive root, std::string_view subkey) {
    if (!IsOpen() || !enabled_) return;
    const uint32_t callerError = cv::GetLastError();
    cv::reg::Key key;
    if (cv::reg::Key::Open(root, subkey, key) != cv::win32::kSuccess) {
        const std::string name(subkey);
        CV_LOG(*this, "Registry dump: failed to open key %s\n", name.c_str());
    } else {
        DumpKey(key, std::string(subkey));
    }
    // The registry calls and log lines above may change the last error, so the caller's value is
    // put back.
    cv::SetLastError(callerError);
}

void CLogger::DumpKey(const cv::reg::Key& key, const std::string& shownName) {
    CV_LOG(*this, "[%s]\n", shownName.c_str());
    std::string childName;
    // Subkeys are dumped before the key's own values. Each child is shown by its own name, not by
    // its full path.
    for (uint32_t index = 0;; ++index) {
        const uint32_t result = key.EnumSubKey(index, childName);
        if (result == cv::win32::kNoMoreItems) break;
        // Any result other than success or kNoMoreItems is logged and ends the walk of this key's
        // subkeys; its values are still dumped.
        if (result != cv::win32::kSuccess) {
            CV_LOG(*this, "Error while enumerating keys: %d\n", static_cast<int>(result));
            break;
        }
        cv::reg::Key child;
        if (key.OpenSubKey(childName, child) != cv::win32::kSuccess) {
            CV_LOG(*this, "Registry dump: failed to open key %s\n", childName.c_str());
            // A child that cannot be opened is reported and skipped, and the walk goes on to the
            // next index.
            continue;
        }
        DumpKey(child, childName);
    }
    cv::reg::Value value;
    for (uint32_t index = 0;; ++index) {
        const uint32_t result = key.EnumValue(index, value);
        if (result == cv::win32::kNoMoreItems) break;
        if (result != cv::win32::kSuccess) {
            CV_LOG(*this, "Error while enumerating values: %d\n", static_cast<int>(result));
            break;
        }
        DumpValue(value);
    }
}

void CLogger::DumpValue(const cv::reg::Value& value) {
    const char* name = value.name.c_str();
    if (value.type == cv::reg::kSz) {
        const std::string text = TextOf(value.data);
        CV_LOG(*this, "%s %s = %s\n", "REG_SZ", name, text.c_str());
    } else if (value.type == cv::reg::kDword && value.data.size() == sizeof(uint32_t)) {
        uint32_t number = 0;
        std::copy_n(value.data.begin(), sizeof number, reinterpret_cast<uint8_t*>(&number));
        CV_LOG(*this, "%s %s = %u\n", "REG_DWORD", name, number);
    } else if (value.type == cv::reg::kQword && value.data.size() == sizeof(uint64_t)) {
        uint64_t number = 0;
        std::copy_n(value.data.begin(), sizeof number, reinterpret_cast<uint8_t*>(&number));
        CV_LOG(*this, "%s %s = %llu\n", "REG_QWORD", name, static_cast<unsigned long long>(number));
    } else {
        // Also a DWORD or QWORD of the wrong size: shown as its bytes, never read past.
        DumpBinary(name, TypeName(value.type), value.data.data(), value.data.size());
    }
}

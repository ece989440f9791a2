/*
 * Writes log lines into the file shared with CLogger, under a named mutex that spans processes,
 * with an 8-byte mapped section recording which process and logger object wrote last. Open creates
 * the mutex and maps the section. Print and Indent then take the in-process event_ lock and the
 * named mutex. They build the whole text (banner, line breaks on a thread change, reports of ended
 * threads, header, indentation) and append it in one call. Per-thread depth lives in threads_, and
 * each entry shares an "ended" flag that its thread's thread_local guard sets on exit. CV_NCLOG
 * passes the source position to Print through thread-local storage.
 */
#include "cvgina/noncrypted_logger.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <filesystem>

#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"
#include "rtlib/log_line.h"
#include "rtlib/logger.h"

namespace {

// A writer that holds the file mutex longer than this costs us the line.
constexpr uint32_t kMutexWaitMs = 5000;
// Configure rejects a registry path longer than this before Open applies its own 260-character
// limit.
constexpr size_t kMaxRegistryData = 4096;
// Two uint32_t values: the process id, then the logger identity.
constexpr size_t kSectionBytes = 8;

// The next line's source position, per thread.
thread_local const CNonCryptedLogger* tPositionOwner = nullptr;
// The owner pointer beside it makes sure a Print by another logger on this thread ignores a
// position set for this one.
thread_local cv::log::PendingLocation tPosition;

// Set when the thread ends, so that the next line of any thread reports it.
struct ThreadGuard {
    // A shared_ptr, so the flag outlives the thread: threads_ entries keep a copy and read it
    // after the guard is destroyed.
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    ~ThreadGuard() { *ended = true; }
};
thread_local ThreadGuard tGuard;

bool Acquired(uint32_t waitResult) {
    // An abandoned mutex, whose holder exited while holding it, still counts as acquired, so a
    // dead writer does not silence the log.
    return waitResult == cv::sync::kWaitObject0 || waitResult == cv::sync::kWaitAbandoned0;
}

// FNV-1a: a stable file name for a section name of any length.
std::string SectionFileName(const std::string& name) {
    // These are the 64-bit FNV offset basis and prime. The name always ends in 16 hex digits,
    // however long the section name is.
    uint64_t hash = 1469598103934665603ull;
    for (const unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    return cv::log::Format("logger-section-%016llx", static_cast<unsigned long long>(hash));
}

// The section lives beside the caller's named objects, where no other user
// can reach it.
uint32_t* MapSection(const std::string& name) {
    const std::filesystem::path folder = cv::UserRunFolder();
    if (folder.empty()) return nullptr;
    const std::filesystem::path file = folder / SectionFileName(name);
    // O_NOFOLLOW refuses a symlink at this name, and mode 0600 applies when the file is created.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    void* view = MAP_FAILED;
    // The file is sized to exactly the 8 mapped bytes, because touching a mapping beyond the end
    // of a shorter file faults.
    if (::ftruncate(fd, kSectionBytes) == 0) {
        view = ::mmap(nullptr, kSectionBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    ::close(fd);
    if (view == MAP_FAILED) return nullptr;
    // Zeroing on every Open means the next line from any logger on this file writes a banner,
    // since no process id is 0.
    std::fill_n(static_cast<uint32_t*>(view), 2, 0u);
    return static_cast<uint32_t*>(view);
}

std::string ProgramPath() {
    std::error_code ec;
    // The error_code overload gives an empty path instead of throwing.
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

}  // namespace

CNonCryptedLogger::CNonCryptedLogger(Build build) : build_(build) {}

CNonCryptedLogger::~CNonCryptedLogger() {
    // The lock keeps another thread's Print from running while the section is unmapped.
    std::lock_guard lock(event_);
    Close();
}

void CNonCryptedLogger::Close() {
    if (section_ != nullptr) ::munmap(section_, kSectionBytes);
    section_ = nullptr;
    mutex_.reset();
    threads_.clear();
    currentTid_ = 0;
}

std::string CNonCryptedLogger::SectionName(std::string_view path) {
    std::string name = CLogger::MutexName(path);
    // Drops the last six characters (the length of "_MUTEX") from CLogger's mutex name, so the
    // section is derived from the same path.
    name.resize(name.size() - std::string_view("_MUTEX").size());
    return name;
}

bool CNonCryptedLogger::Configure(cv::reg::Hive root, std::string_view keyPath, std::string_view valueName) {
    cv::reg::Key key;
    std::string path;
    if (cv::reg::Key::Open(root, keyPath, key) != cv::win32::kSuccess ||
        key.GetString(valueName, path) != cv::win32::kSuccess || path.size() > kMaxRegistryData) {
        return false;
    }
    // Open clears moduleName_, so the name is assigned only after it; the announcement below and
    // its banner therefore still show an empty name.
    Open(true, path);
    if (build_ == Build::Gina) {
        const std::string name(valueName);
        CV_NCLOG(*this, 0, "Logging started for module <%s> attached to process (PID = 0x%04X) %s\n", name.c_str(),
                 static_cast<unsigned>(::getpid()), ProgramPath().c_str());
    }
    std::lock_guard lock(event_);
    moduleName_.assign(valueName);
    return true;
}

void CNonCryptedLogger::Open(bool enabled, std::string_view path) {
    std::lock_guard lock(event_);
    Close();
    enabled_ = enabled;
    moduleName_.clear();
    lineStart_ = true;
    // A path the 260-character field cannot hold leaves the logger off.
    path_ = path.size() <= kMaxPath ? std::string(path) : std::string();
    // With no path, mutex_ stays null, so IsValid is false and every line is dropped.
    if (path_.empty()) return;
    mutex_ = cv::sync::CreateMutex(CLogger::MutexName(path_), false);
    // The section is mapped and zeroed while the file's mutex is held, so it does not interleave
    // with another process's write; a timeout leaves the logger invalid.
    if (!mutex_ || !Acquired(mutex_->Wait(kMutexWaitMs))) {
        mutex_.reset();
        return;
    }
    section_ = MapSection(SectionName(path_));
    mutex_->Release();
    // Without a section, no banner check is possible, so the logger is made invalid.
    if (section_ == nullptr) mutex_.reset();
}

void CNonCryptedLogger::SetLabel(std::string_view label) {
    std::lock_guard lock(event_);
    label_.assign(label);
}

bool CNonCryptedLogger::IsValid() const { return mutex_ != nullptr && section_ != nullptr && !path_.empty(); }

CNonCryptedLogger& CNonCryptedLogger::SetSourcePosition(const char* file, int line, uint32_t lastError) {
    tPositionOwner = this;
    tPosition = cv::log::PendingLocation{file != nullptr ? file : "", line, lastError};
    return *this;
}

CNonCryptedLogger::ThreadEntry* CNonCryptedLogger::FindThread(pid_t tid) {
    for (ThreadEntry& entry : threads_) {
        if (entry.tid == tid) return &entry;
    }
    return nullptr;
}

// Depth is clamped at zero: a depth of 1 changed by -5 becomes 0, not -4.
void CNonCryptedLogger::ChangeDepth(ThreadEntry& entry, int delta) { entry.depth = std::max(0, entry.depth + delta); }

void CNonCryptedLogger::PurgeThreads(std::string& text, bool& lineOpen, const std::string& header) {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (!*it->ended) {
            ++it;
            continue;
        }
        // Ends any unterminated line so that the report starts on its own line.
        if (lineOpen) text += "\n";
        lineOpen = false;
        text += header + cv::log::Format("Thread %04X found terminated\n", static_cast<unsigned>(it->tid));
        // With currentTid_ at 0, the next Print counts as a thread switch.
        if (currentTid_ == it->tid) currentTid_ = 0;
        it = threads_.erase(it);
    }
}

void CNonCryptedLogger::Print(int delta, const char* format, ...) {
    // A position is used only if this logger set it on this thread; otherwise the location is
    // empty and carries the current last error.
    const cv::log::PendingLocation location =
        tPositionOwner == this ? tPosition : cv::log::PendingLocation{"", 0, cv::GetLastError()};
    // Cleared before any early return, so a stale position never reaches a later Print.
    tPositionOwner = nullptr;
    std::lock_guard lock(event_);
    if (!IsValid() || !enabled_) return;
    if (!Acquired(mutex_->Wait(kMutexWaitMs))) return;

    const pid_t tid = ::gettid();
    std::string header = cv::log::LineHeader(true, build_ == Build::Enroll ? label_ : std::string(), location);
    // Padded to 64 characters so that every message starts in the same column.
    if (header.size() < kHeaderWidth) header.resize(kHeaderWidth, ' ');
    std::string text;
    // If the previous message ended without a newline, this one continues that line without a
    // header.
    bool lineOpen = !lineStart_;

    const auto pid = static_cast<uint32_t>(::getpid());
    // The low 32 bits of this object's address tell two loggers in one process apart.
    const auto identity = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    const bool banner = section_[0] != pid || section_[1] != identity;
    if (banner) {
        section_[0] = pid;
        section_[1] = identity;
        if (lineOpen) text += "\n";
        lineOpen = false;
        text += "\n" + cv::log::Format("*** Logger: %08X %08X (Name: %s) ***\n", pid, identity, moduleName_.c_str());
    }
    const ThreadEntry* last = FindThread(currentTid_);
    // A reused thread id whose previous thread has ended still counts as a switch.
    const bool switched = currentTid_ != tid || (last != nullptr && *last->ended);
    if (switched && lineOpen) {
        text += "\n";
        lineOpen = false;
    }
    PurgeThreads(text, lineOpen, header);
    // After a banner, the switch note is left out.
    if (switched && !banner) text += "* Logging thread switched here\n";

    int depth = 0;
    // A known thread's line prints at its depth before the change. A new thread prints at 0 and
    // stores max(0, delta). Once 32 entries exist, a new thread gets no entry and prints at depth
    // 0 every time.
    if (ThreadEntry* entry = FindThread(tid)) {
        depth = entry->depth;
        ChangeDepth(*entry, delta);
    } else if (threads_.size() < kMaxThreads) {
        threads_.push_back({tid, tGuard.ended, std::max(0, delta)});
    }
    currentTid_ = tid;

    va_list args;
    va_start(args, format);
    const std::string message = cv::log::FormatV(format, args);
    va_end(args);
    // The header and tabs are written only at the start of a line.
    if (!lineOpen) text += header + std::string(static_cast<size_t>(depth), '\t');
    text += message;
    cv::log::AppendLine(file_, path_, text, label_, location);
    mutex_->Release();
    lineStart_ = !message.empty() && message.back() == '\n';
    // Restores the last error that CV_NCLOG captured, so that logging leaves the caller's error
    // code unchanged.
    if (build_ == Build::Enroll) cv::SetLastError(location.lastError);
}

void CNonCryptedLogger::Indent(int delta) {
    std::lock_guard lock(event_);
    if (!IsValid() || !enabled_ || !Acquired(mutex_->Wait(kMutexWaitMs))) return;
    std::string text;
    bool lineOpen = !lineStart_;
    // This header has no source position; it prefixes only the ended-thread reports.
    std::string header = cv::log::LineHeader(true, std::string(), {"", 0, cv::GetLastError()});
    if (header.size() < kHeaderWidth) header.resize(kHeaderWidth, ' ');
    PurgeThreads(text, lineOpen, header);
    // The file is touched only when an ended thread was reported.
    if (!text.empty()) {
        cv::log::AppendLine(file_, path_, text, label_, {});
        lineStart_ = true;
    }
    // A thread without an entry gets no depth change, because Indent never adds an entry.
    if (ThreadEntry* entry = FindThread(::gettid())) ChangeDepth(*entry, delta);
    mutex_->Release();
}

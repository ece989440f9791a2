/*
 * Keeps one process-wide log switch and file name behind a mutex, and turns each log call into a
 * timestamped line that a queued work item appends to the file. LogInitialize and LogTerminate
 * change that state. LogPrint copies the name under the lock, formats outside it, and gives the
 * work item its own shared reference to the name. LogTerminate's reset of the name therefore
 * cannot free a name that a pending item still uses.
 */
#include "cvdrv/log/driver_log.h"

#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/base/bounded_log.h"
#include "platform/kernel/nt_path.h"
#include "platform/kernel/work_queue.h"

namespace cvdrv {
namespace {

struct LogState {
    std::mutex lock;
    bool enabled = false;
    // Shared so that each queued line keeps the name it was queued with, even after a later
    // LogInitialize replaces it.
    std::shared_ptr<const std::u16string> fileName;
};

LogState& State() {
    // Function-local static, built on first use; C++ makes that first initialization thread-safe.
    static LogState state;
    return state;
}

LogClock LocalClock() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    // Milliseconds are the remainder of the epoch count; for example, 1700000012345 ms gives 345.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    return {static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
            static_cast<unsigned>(local.tm_sec), static_cast<unsigned>(ms)};
}

}  // namespace

struct LogLocation& LogLocation(struct LogLocation& record, const char* sourceFile, unsigned line, uint64_t threadId) {
    // A null source file becomes "", so later formatting never reads through null.
    record.sourceFile = sourceFile ? sourceFile : "";
    record.line = line;
    record.threadId = threadId;
    return record;
}

NTSTATUS LogInitialize(bool enable, std::u16string_view fileName) {
    LogState& state = State();
    std::lock_guard held(state.lock);
    // Switched off first, so when the allocation below fails the log stays off.
    state.enabled = false;
    if (!enable) {
        return cv::kernel::STATUS_SUCCESS;
    }
    try {
        state.fileName = std::make_shared<const std::u16string>(fileName);
    } catch (const std::bad_alloc&) {
        return cv::kernel::STATUS_INSUFFICIENT_RESOURCES;
    }
    state.enabled = true;
    return cv::kernel::STATUS_SUCCESS;
}

void LogTerminate() {
    LogState& state = State();
    {
        std::lock_guard held(state.lock);
        state.enabled = false;
    }
    // Runs outside the lock, so concurrent LogPrint calls see the log off and return instead of
    // waiting on the flush.
    cv::kernel::FlushWorkQueue();
    std::lock_guard held(state.lock);
    state.fileName.reset();
}

bool LogEnabled() {
    LogState& state = State();
    std::lock_guard held(state.lock);
    return state.enabled;
}

NTSTATUS LogPrint(const char* sourceFile, unsigned line, uint64_t threadId, std::string_view format,
                  std::span<const LogArg> args) {
    std::shared_ptr<const std::u16string> fileName;
    {
        LogState& state = State();
        std::lock_guard held(state.lock);
        if (!state.enabled) {
            return cv::kernel::STATUS_SUCCESS;
        }
        fileName = state.fileName;
    }
    std::string message = FormatLogMessage(format, args);
    // Cut before the header is added; FormatLogLine cuts the whole line to the same limit again.
    if (message.size() > kLogBufferSize) {
        message.resize(kLogBufferSize);
    }
    std::string text =
        FormatLogLine(LocalClock(), threadId, sourceFile ? sourceFile : "", line, message, kLogBufferSize);
    // The caller never touches the file: a worker appends the whole line in one write.
    const bool queued = cv::kernel::QueueWorkItem([fileName, text = std::move(text)] {
        std::string path;
        // The kernel name is converted to a POSIX path in the worker; if conversion fails, the
        // line is dropped without notice.
        if (!cv::kernel::NtPathToPosix(*fileName, path)) return;
        // Any notice AppendLogLine writes itself is formatted with the worker's thread id and this
        // file's location.
        cv::AppendLogLine(path, text, [](std::string_view notice) {
            return FormatLogLine(LocalClock(), cv::kernel::CurrentThreadId(), __FILE__, __LINE__, notice,
                                 kLogBufferSize);
        });
    });
    // If the item cannot be queued, the line is lost and the caller gets
    // STATUS_INSUFFICIENT_RESOURCES.
    return queued ? cv::kernel::STATUS_SUCCESS : cv::kernel::STATUS_INSUFFICIENT_RESOURCES;
}

}  // namespace cvdrv

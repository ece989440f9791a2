#pragma once
// The driver's own log file. Every log call passes its source file, line and
// thread id; the calling thread only formats the line, and a system worker
// appends it to the file. Off unless the service key's "Parameters" enable it.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cvdrv/log/log_format.h"
#include "platform/kernel/ntstatus.h"
#include "platform/kernel/system_thread.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

// Text buffers of the log are this long; longer lines are cut.
inline constexpr size_t kLogBufferSize = 4096;

struct LogLocation {
    const char* sourceFile = "";
    unsigned line = 0;
    uint64_t threadId = 0;
};

// Fills the call-site record (the first half of every log call).
LogLocation& LogLocation(struct LogLocation& record, const char* sourceFile, unsigned line, uint64_t threadId);

// Turns the log off, then on with `fileName` (a kernel path, "\??\<path>")
// when `enable`; STATUS_INSUFFICIENT_RESOURCES (log off) when the name cannot be kept.
NTSTATUS LogInitialize(bool enable, std::u16string_view fileName);
// Turns the log off, lets queued lines reach the file and forgets the name.
void LogTerminate();
bool LogEnabled();

NTSTATUS LogPrint(const char* sourceFile, unsigned line, uint64_t threadId, std::string_view format,
                  std::span<const LogArg> args);

template <class... Args>
NTSTATUS LogPrintf(const struct LogLocation& where, std::string_view format, const Args&... args) {
    const std::array<LogArg, sizeof...(Args)> captured{LogArg(args)...};
    return LogPrint(where.sourceFile, where.line, where.threadId, format, captured);
}

}  // namespace cvdrv

// One log call: the call site, then the message.
#define CVDRV_LOG(format, ...)                                                                       \
    ([&] {                                                                                           \
        struct ::cvdrv::LogLocation cvdrvLogSite;                                                    \
        return ::cvdrv::LogPrintf(                                                                   \
            ::cvdrv::LogLocation(cvdrvLogSite, __FILE__, __LINE__, ::cv::kernel::CurrentThreadId()), \
            format __VA_OPT__(, ) __VA_ARGS__);                                                      \
    }())

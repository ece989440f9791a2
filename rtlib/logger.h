#pragma once
// The diagnostic logger. Appends text lines to one log file that several
// processes and modules may share; every line is written under a machine-wide
// named mutex derived from the file's path, so lines never interleave. Writing
// a line never changes the caller's last error. Lines may be written from
// any thread, also while another thread sets the logger up again.
//
// Every log call has the shape CV_LOG(logger, "format\n", ...): the source
// position and the caller's last error are kept for the calling thread only.
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/base/bounded_log.h"
#include "platform/base/last_error.h"
#include "platform/registry/registry.h"

namespace cv::sync {
class NamedMutex;
}

// The machine key under which each module finds its log file path.
inline constexpr const char* kLoggingKey = "SOFTWARE\\Orvanta\\Cryvane\\Logging";

class CLogger {
public:
    static constexpr size_t kMaxPath = 260;
    static constexpr size_t kMaxName = 255;

    CLogger();
    ~CLogger();
    CLogger(const CLogger&) = delete;
    CLogger& operator=(const CLogger&) = delete;

    // Sets the enabled flag and the log file path; a path longer than 260
    // characters, or a mutex that cannot be had, leaves logging off.
    void Init(bool enabled, std::string_view path);
    // Reads the log file path from the value valueName of the key; false when
    // the key or value cannot be read (logging then stays as it was). Tracing
    // is on while the DWORD valueName + "Trace" beside it is non-zero.
    bool InitFromRegistry(cv::reg::Hive root, std::string_view subkey, std::string_view valueName);

    bool IsOpen() const { return open_; }
    bool IsEnabled() const { return enabled_; }
    // Lines on a path that runs once per disk transfer are written only while
    // tracing is on (off by default): they cost every transfer a log write.
    void SetTracing(bool tracing) { tracing_ = tracing; }
    bool IsTracing() const { return tracing_ && enabled_ && open_; }
    std::string Path() const;
    std::string ModuleName() const;

    void SetLabel(std::string_view label);
    // 0 selects the short header for Print and PrintLevel.
    void SetDetailed(int detailed);

    // Keeps the source position and last error for the calling thread's next line.
    CLogger& SetLocation(const char* sourceFile, int line, uint32_t lastError);

    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // The level is accepted for the callers' sake and not used.
    void PrintLevel(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void VPrint(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));
    // One line with the short header, whatever the detailed flag.
    void PrintShort(const char* format, ...) __attribute__((format(printf, 2, 3)));

    // "<type> <name> = (binary) <HEX>".
    void DumpBinary(const char* valueName, const char* typeName, const void* bytes, size_t length);
    // Logs a registry subtree: sections before values, recursively.
    void DumpRegistry(cv::reg::Hive root, std::string_view subkey);

    // The global mutex name for a log file path.
    static std::string MutexName(std::string_view path);
    // The source name as printed: the last two components when it has at
    // least two separators ('\\' or '/'), whole otherwise.
    static std::string_view ShortSourceName(const char* sourceFile);

private:
    void WriteLine(bool detailed, const char* format, va_list args);
    void DumpKey(const cv::reg::Key& key, const std::string& shownName);
    void DumpValue(const cv::reg::Value& value);
    void CloseMutex();

    // Guards the set-up below against a line written meanwhile; a line takes
    // a copy of what it needs and writes outside it.
    mutable std::mutex state_;
    std::string path_;
    std::atomic<bool> enabled_ = false;
    std::atomic<bool> open_ = false;  // a mutex and a path
    std::string moduleName_;
    std::string label_;
    std::shared_ptr<cv::sync::NamedMutex> mutex_;
    std::atomic<int> detailed_ = 1;
    std::atomic<bool> tracing_ = false;
    cv::BoundedLogFile file_;  // a root process's log, kept open between lines
};

// The call shape of every log line: the caller's position and last error, then the text.
#define CV_LOG(logger, ...) ((logger).SetLocation(__FILE__, __LINE__, cv::GetLastError()).Print(__VA_ARGS__))
// A line of a per-transfer path: formats nothing and writes nothing unless tracing is on.
#define CV_TRACE(logger, ...) ((logger).IsTracing() ? CV_LOG(logger, __VA_ARGS__) : void())

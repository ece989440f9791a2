#pragma once
// The mount service's own log: a file named in the registry, kept open
// between messages, one append each. Each line starts with the label padded
// to ten characters and the local time as day/month.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/base/bounded_log.h"
#include "platform/base/last_error.h"
#include "platform/registry/registry.h"

class CServiceLogger {
public:
    // Logs to the file at path, without a label.
    void Init(const std::string& path);
    // Reads the log path from the value "cvguard" of the opened logging key;
    // on success logs with the service name as the label, otherwise stays off.
    void InitFromRegistry(const cv::reg::Key& loggingKey);
    // Keeps the caller's location and last error (per thread) for the message
    // that follows; Print restores that last error.
    CServiceLogger& SetLocation(const char* sourceFile, uint32_t lastError, int line);
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void VPrint(const char* format, va_list args) __attribute__((format(printf, 2, 0)));
    void Disable() { enabled_ = false; }
    bool enabled() const { return enabled_; }
    // Lines on a path that runs once per disk transfer are written only while
    // tracing is on (off by default).
    void SetTracing(bool tracing) { tracing_ = tracing; }
    bool tracing() const { return tracing_ && enabled_; }
    // The log file, empty until set.
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::string label_;
    std::atomic<bool> enabled_{false};
    std::atomic<bool> tracing_{false};
    cv::BoundedLogFile file_;
};

// The process-wide logger; logging is switched off at process exit.
CServiceLogger& ServiceLogger();

#define CVGUARD_LOG(...) ServiceLogger().SetLocation(__FILE__, cv::GetLastError(), __LINE__).Print(__VA_ARGS__)
// A line of a per-transfer path: formats nothing and writes nothing unless tracing is on.
#define CVGUARD_TRACE(...) (ServiceLogger().tracing() ? CVGUARD_LOG(__VA_ARGS__) : void())

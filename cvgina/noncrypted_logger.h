#pragma once
// The logger of the logon module, its helper and the enrolment tool: lines
// in the same shared log file as CLogger's, each thread indented by its own
// depth, and a banner whenever another process or logger object wrote the
// file last (an 8-byte shared section names the last writer).
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/bounded_log.h"
#include "platform/base/last_error.h"
#include "platform/registry/registry.h"

namespace cv::sync {
class NamedMutex;
}

class CNonCryptedLogger {
public:
    // The logon module's build announces itself when configured; the
    // enrolment tool's puts its label first and keeps the caller's last error.
    enum class Build { Gina, Enroll };
    static constexpr size_t kMaxPath = 260;
    static constexpr size_t kMaxThreads = 32;
    static constexpr size_t kHeaderWidth = 64;

    explicit CNonCryptedLogger(Build build = Build::Gina);
    ~CNonCryptedLogger();
    CNonCryptedLogger(const CNonCryptedLogger&) = delete;
    CNonCryptedLogger& operator=(const CNonCryptedLogger&) = delete;

    // Reads the log path from the value and opens the logger with it; false
    // when the value is missing.
    bool Configure(cv::reg::Hive root, std::string_view keyPath, std::string_view valueName);
    void Open(bool enabled, std::string_view path);
    void SetLabel(std::string_view label);
    bool IsValid() const;

    CNonCryptedLogger& SetSourcePosition(const char* file, int line, uint32_t lastError);
    // One message; the calling thread's depth changes by delta afterwards.
    void Print(int delta, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void Indent(int delta);

    // "Global\1H68DMNGD9LSMVH_LOGGER_<path with '/'>_SECTION".
    static std::string SectionName(std::string_view path);

private:
    struct ThreadEntry {
        pid_t tid = 0;
        std::shared_ptr<std::atomic<bool>> ended;
        int depth = 0;
    };

    void Close();
    // Drops the entries of ended threads, adding their lines to text.
    void PurgeThreads(std::string& text, bool& lineOpen, const std::string& header);
    ThreadEntry* FindThread(pid_t tid);
    void ChangeDepth(ThreadEntry& entry, int delta);

    const Build build_;
    std::mutex event_;  // serialises this process's threads over a whole line
    bool enabled_ = false;
    std::string path_;
    cv::BoundedLogFile file_;
    std::string moduleName_;
    std::string label_;
    std::shared_ptr<cv::sync::NamedMutex> mutex_;
    uint32_t* section_ = nullptr;  // {process id, logger identity}
    bool lineStart_ = true;
    pid_t currentTid_ = 0;
    std::vector<ThreadEntry> threads_;
};

// The call shape of every line: CV_NCLOG(logger, depth change, "format\n", ...).
#define CV_NCLOG(logger, delta, ...) \
    ((logger).SetSourcePosition(__FILE__, __LINE__, cv::GetLastError()).Print((delta), __VA_ARGS__))

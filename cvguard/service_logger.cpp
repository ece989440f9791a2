/*
 * Formats each message, prefixes a header made of the optional label and the local time to the
 * millisecond, and appends the line to the configured file in one call. SetLocation keeps the
 * caller's file, line and last error in a thread-local slot before Print. VPrint restores that
 * last error after writing, so a log call does not change the error its caller is about to report.
 * The process-wide instance is made on first use and disabled at exit.
 */
#include "cvguard/service_logger.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "cvguard/service_names.h"
#include "platform/base/win32_errors.h"

namespace {

constexpr size_t kMaxPathBytes = 4096;

// The caller's location, per thread, so concurrent messages do not mix them.
struct Location {
    const char* sourceFile = nullptr;
    int line = 0;
    uint32_t lastError = 0;
};
thread_local Location tLocation;

std::string Header(const std::string& label) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // Nanoseconds become milliseconds by integer division: 123456789 ns gives 123.
    const int millis = int(now.tv_nsec / 1000000);
    char text[64];
    if (label.empty()) {
        // Day first, then the month from tm_mon + 1, giving for example "05/03 14:07:09.123 ".
        std::snprintf(text, sizeof text, "%02d/%02d %02d:%02d:%02d.%03d ", local.tm_mday, local.tm_mon + 1,
                      local.tm_hour, local.tm_min, local.tm_sec, millis);
    } else {
        // The label is left-justified in ten columns, so "cvguard" gives "cvguard   : 05/03
        // 14:07:09.123: ".
        std::snprintf(text, sizeof text, "%-10s: %02d/%02d %02d:%02d:%02d.%03d: ", label.c_str(), local.tm_mday,
                      local.tm_mon + 1, local.tm_hour, local.tm_min, local.tm_sec, millis);
    }
    return text;
}

std::string Format(const char* format, va_list args) {
    va_list copy;
    // The measuring pass consumes a va_list, so it works on a copy and the original stays usable
    // for the real pass.
    va_copy(copy, args);
    const int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // An empty result or a formatting error gives an empty message.
    if (size <= 0) return {};
    // One extra byte holds the terminator that vsnprintf writes; the resize then drops it.
    std::string text(size_t(size) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(size_t(size));
    return text;
}

}  // namespace

void CServiceLogger::Init(const std::string& path) {
    path_ = path;
    label_.clear();
    enabled_ = true;
}

void CServiceLogger::InitFromRegistry(const cv::reg::Key& loggingKey) {
    cv::reg::Value value;
    std::string path;
    // The conditions short-circuit: a missing value, one over 4096 bytes, an unreadable string or
    // an empty path each leave logging off.
    if (loggingKey.QueryValue(kServiceName, value) != cv::win32::kSuccess || value.data.size() > kMaxPathBytes ||
        loggingKey.GetString(kServiceName, path) != cv::win32::kSuccess || path.empty()) {
        return;
    }
    Init(path);
    // Set after Init, because Init clears the label.
    label_ = kServiceName;
}

CServiceLogger& CServiceLogger::SetLocation(const char* sourceFile, uint32_t lastError, int line) {
    if (enabled_ && !path_.empty()) tLocation = {sourceFile, line, lastError};
    return *this;
}

void CServiceLogger::Print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint(format, args);
    va_end(args);
}

void CServiceLogger::VPrint(const char* format, va_list args) {
    if (!enabled_ || path_.empty()) return;
    // Header and message leave in one append, so lines of several threads stay whole.
    const std::string line = Header(label_) + Format(format, args);
    // The notice text handed to the callback gets the same header as a normal line.
    file_.Append(path_, line, [this](std::string_view notice) { return Header(label_) + std::string(notice); });
    cv::SetLastError(tLocation.lastError);
}

CServiceLogger& ServiceLogger() {
    static CServiceLogger* logger = [] {
        static CServiceLogger instance;
        // Registered after the instance is fully built, so this handler runs before the instance's
        // destructor; a message logged after it is dropped.
        std::atexit([] { instance.Disable(); });
        return &instance;
    }();
    return *logger;
}

#pragma once
// The pieces of a log line that the shared logger and the logon module's
// logger both write: printf formatting, the time and source header, and the
// append to the shared file.
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/base/bounded_log.h"

namespace cv::log {

struct PendingLocation {
    const char* file = "";
    int line = 0;
    uint32_t lastError = 0;
};

std::string FormatV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The detailed header ("dd/mm hh:mm:ss.mmm TID<..> E<..> F<source:line>",
// the label first when there is one) or the short one (time only).
std::string LineHeader(bool detailed, const std::string& label, const PendingLocation& location);

// Appends text to the log file. A root process writes through the daemons'
// bounded writer, kept open in `kept` between lines: never through a link,
// 0640, moved aside at its size limit.
void AppendLine(cv::BoundedLogFile& kept, const std::string& path, const std::string& line, const std::string& label,
                const PendingLocation& location);

}  // namespace cv::log

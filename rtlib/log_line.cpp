/*
 * Builds and writes single log lines. FormatV and Format produce printf output in a std::string.
 * LineHeader stamps the local time to the millisecond and, in detailed form, adds the thread id,
 * the last error and the source position. AppendLine writes the finished line through the bounded
 * writer when the effective user is root, and otherwise through a plain append that opens and
 * closes the file for each line.
 */
#include "rtlib/log_line.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "rtlib/logger.h"

namespace cv::log {

std::string FormatV(const char* format, va_list args) {
    va_list measure;
    // The first vsnprintf uses up a va_list, so the length is measured on a copy and the original
    // is kept for the real write.
    va_copy(measure, args);
    const int size = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    // A negative result (an output error) or an empty output both give an empty string.
    if (size <= 0) return {};
    // One extra byte holds the terminator that vsnprintf writes; it is removed afterwards. For
    // "ab", size 2 gives a 3-byte buffer and then a 2-character string.
    std::string text(size_t(size) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, args);
    text.pop_back();
    return text;
}

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatV(format, args);
    va_end(args);
    return text;
}

std::string LineHeader(bool detailed, const std::string& label, const PendingLocation& location) {
    timeval now{};
    gettimeofday(&now, nullptr);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    // For example, tv_usec 123456 gives 123 ms.
    const int ms = static_cast<int>(now.tv_usec / 1000);
    if (detailed) {
        const unsigned tid = static_cast<unsigned>(gettid());
        const std::string source(CLogger::ShortSourceName(location.file));
        if (!label.empty()) {
            // The detailed form pads the label on the left to 10 characters, while the short form
            // below pads it on the right. tm_mon counts from 0, hence the +1.
            return Format("%10s: %02d/%02d %02d:%02d:%02d.%03d TID<%04X> E<%08X> F<%s:%04d>", label.c_str(),
                          local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min, local.tm_sec, ms, tid,
                          location.lastError, source.c_str(), location.line);
        }
        return Format("%02d/%02d %02d:%02d:%02d.%03d TID<%04X> E<%08X> F<%s:%04d>", local.tm_mday, local.tm_mon + 1,
                      local.tm_hour, local.tm_min, local.tm_sec, ms, tid, location.lastError, source.c_str(),
                      location.line);
    }
    if (!label.empty()) {
        return Format("%-10s: %02d/%02d %02d:%02d:%02d.%03d: ", label.c_str(), local.tm_mday, local.tm_mon + 1,
                      local.tm_hour, local.tm_min, local.tm_sec, ms);
    }
    return Format("%02d/%02d %02d:%02d:%02d.%03d ", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min,
                  local.tm_sec, ms);
}

void AppendLine(cv::BoundedLogFile& kept, const std::string& path, const std::string& line, const std::string& label,
                const PendingLocation& location) {
    // Any notice text the bounded writer asks to add is given the short header with the same
    // label.
    if (::geteuid() == 0) {
        kept.Append(path, line,
                    [&](std::string_view notice) { return LineHeader(false, label, location) + std::string(notice); });
        return;
    }
    // When the file cannot be opened, the line is dropped without any report.
    if (FILE* file = fopen(path.c_str(), "a")) {
        fwrite(line.data(), 1, line.size(), file);
        fclose(file);
    }
}

}  // namespace cv::log

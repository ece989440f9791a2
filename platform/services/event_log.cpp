/*
 * Formats a service event as one timestamped line, appends it to that service's log file and, when
 * a syslog socket exists, also sends it to syslog at a level matching the event type. TypeName and
 * SyslogLevel map the type, Now stamps local time, and AppendLine creates the folder and appends.
 * Without a system logger, a notice goes to the log once per process.
 */
#include "platform/services/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/services/service_paths.h"

namespace cv::svc {
namespace {

// Any type other than error or warning reads as information, including a combination of flags.
const char* TypeName(uint16_t type) {
    switch (type) {
        case kEventError: return "error";
        case kEventWarning: return "warning";
        default: return "information";
    }
}

int SyslogLevel(uint16_t type) {
    switch (type) {
        case kEventError: return LOG_ERR;
        case kEventWarning: return LOG_WARNING;
        default: return LOG_INFO;
    }
}

// Gives local time to the second; the 19 characters of the format fit in 32 bytes with room to
// spare.
std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// A failure to open the file drops the line without reporting it, so logging never fails the
// caller.
void AppendLine(const std::filesystem::path& path, const std::string& line) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    // O_APPEND puts each write at the end of the file, even when several processes hold it open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
    ::close(fd);
}

// The logger counts as present only when /dev/log exists and is a socket; a regular file at that
// path does not count.
bool SystemLoggerPresent() {
    struct stat st {};
    return ::stat(kSystemLoggerSocket, &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

void WriteEvent(std::string_view source, uint16_t type, uint16_t category, uint32_t eventId, std::string_view text) {
    const std::string entry = std::string(TypeName(type)) + " " + std::to_string(eventId) + " (category " +
                              std::to_string(category) + "): " + std::string(text);
    // One write per line, so entries of several processes never interleave.
    const std::string line = Now() + " " + std::string(source) + ": " + entry + "\n";
    const auto path = ServiceLogPath(source);
    AppendLine(path, line);
    if (SystemLoggerPresent()) {
        ::syslog(LOG_DAEMON | SyslogLevel(type), "%.*s: %s", int(source.size()), source.data(), entry.c_str());
        return;
    }
    // A container or a minimal machine has no system logger: the events stay
    // in this log, which says so once instead of failing on every event.
    static std::atomic<bool> noticeWritten{false};
    // exchange lets only the first event without a logger in the process write the notice, even
    // with several threads logging at once.
    if (!noticeWritten.exchange(true))
        AppendLine(path, Now() + " " + std::string(source) + ": " + kNoSystemLoggerNotice + "\n");
}

}  // namespace cv::svc

#include "platform/services/event_log.h"

#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "platform/services/service_paths.h"

namespace cv::svc {
namespace {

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

std::string Now() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

void WriteEvent(std::string_view source, uint16_t type, uint16_t category, uint32_t eventId, std::string_view text) {
    const std::string entry = std::string(TypeName(type)) + " " + std::to_string(eventId) + " (category " +
                              std::to_string(category) + "): " + std::string(text);
    // One write per line, so entries of several processes never interleave.
    const std::string line = Now() + " " + std::string(source) + ": " + entry + "\n";
    const auto path = ServiceLogPath(source);
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
    }
    ::syslog(LOG_DAEMON | SyslogLevel(type), "%.*s: %s", int(source.size()), source.data(), entry.c_str());
}

}  // namespace cv::svc

#pragma once
// Event-log entries of a service: one line each in the service's log
// ($CRYVANE_ROOT/var/log/cryvane/services/<source>.log) and a copy to syslog
// when the machine has a system logger.
#include <cstdint>
#include <string_view>

namespace cv::svc {

enum EventType : uint16_t {
    kEventError = 1,
    kEventWarning = 2,
    kEventInformation = 4,
};

inline constexpr const char* kSystemLoggerSocket = "/dev/log";
// Written once per process to the service's log when there is no system logger.
inline constexpr const char* kNoSystemLoggerNotice =
    "no system logger at /dev/log: the events of this process are kept in this log only";

// Line: "<YYYY-MM-DD HH:MM:SS> <source>: <type> <id> (category <n>): <text>".
void WriteEvent(std::string_view source, uint16_t type, uint16_t category, uint32_t eventId, std::string_view text);

}  // namespace cv::svc

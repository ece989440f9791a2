#pragma once
// The logon options (machine hive, "SOFTWARE\Orvanta\Gatemere\Logon"): read
// by the logon module at every request, so a change takes effect at once,
// and written by the enrolment tool.
#include <cstdint>

class CNonCryptedLogger;

namespace cv::logon {

inline constexpr const char* kGatemereKey = "SOFTWARE\\Orvanta\\Gatemere";
inline constexpr const char* kLogonSubkey = "Logon";
// Where the logon module ("GINA") and the enrolment tool ("Gatemere") find their log paths.
inline constexpr const char* kGatemereLoggingKey = "SOFTWARE\\Orvanta\\Gatemere\\Logging";

struct LogonSettings {
    uint32_t Enabled = 0;
    uint32_t RequireKeyLogon = 0;
    uint32_t RequireKeyUnlock = 0;
    uint32_t NoEditLogon = 1;
    uint32_t Autolock = 0;

    bool operator==(const LogonSettings&) const = default;
};

// Reads the options; a missing key or value, or a value that is not 4 bytes,
// keeps its default; a hive that cannot be read gives all defaults (logged).
LogonSettings ReadSettings(CNonCryptedLogger& log);

// Writes the five values (creating the keys) in the enrolment tool's order;
// a Win32 error, 5 for a user who may not write the machine hive.
uint32_t WriteSettings(const LogonSettings& settings);

}  // namespace cv::logon

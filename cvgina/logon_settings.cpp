/*
 * Reads and writes the five logon options as DWORD values under one registry key, using one table
 * of names and member pointers so both directions use the same names in the same order.
 * ReadSettings starts from the struct's defaults and overwrites each field that reads back. Values
 * that are missing or unreadable as four bytes keep their defaults, while any other failure
 * returns all defaults. WriteSettings creates the key and stops at the first write that fails,
 * returning that write's code.
 */
#include "cvgina/logon_settings.h"

#include <string>

#include "cvgina/noncrypted_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cv::logon {

namespace {

std::string LogonKeyPath() { return std::string(kGatemereKey) + "\\" + kLogonSubkey; }

struct Field {
    const char* name;
    // A pointer to a LogonSettings member, so one loop can read or write any of the five fields.
    uint32_t LogonSettings::*value;
};

// This order is the order WriteSettings writes the values in.
constexpr Field kFields[] = {
    {"RequireKeyLogon", &LogonSettings::RequireKeyLogon},
    {"RequireKeyUnlock", &LogonSettings::RequireKeyUnlock},
    {"NoEditLogon", &LogonSettings::NoEditLogon},
    {"Autolock", &LogonSettings::Autolock},
    {"Enabled", &LogonSettings::Enabled},
};

}  // namespace

LogonSettings ReadSettings(CNonCryptedLogger& log) {
    CV_NCLOG(log, 0, "ReadSettings\n");
    LogonSettings settings;
    cv::reg::Key key;
    const uint32_t opened = cv::reg::Key::Open(cv::reg::Hive::LocalMachine, LogonKeyPath(), key);
    if (opened == cv::win32::kSuccess) {
        for (const Field& field : kFields) {
            uint32_t value = 0;
            const uint32_t read = key.GetDword(field.name, value);
            if (read == cv::win32::kSuccess) {
                // Not-found and invalid-data results fall through, so that field keeps its
                // default.
                settings.*field.value = value;
            } else if (read != cv::win32::kFileNotFound && read != cv::win32::kInvalidData) {
                // The hive went bad under us: no half-read options.
                CV_NCLOG(log, 0, "Caught exceptin in ReadSettings\n");
                // A fresh LogonSettings is returned, so values already read from this key are
                // dropped as well.
                return LogonSettings{};
            }
        }
    } else if (opened != cv::win32::kFileNotFound) {
        CV_NCLOG(log, 0, "Caught exceptin in ReadSettings\n");
    }
    // If the key fails to open with any error other than not-found, the failure is logged and the
    // defaults are returned unchanged.
    return settings;
}

uint32_t WriteSettings(const LogonSettings& settings) {
    cv::reg::Key key;
    uint32_t result = cv::reg::Key::Create(cv::reg::Hive::LocalMachine, LogonKeyPath(), key);
    for (const Field& field : kFields) {
        // A failed Create skips every write, and its code is the result.
        if (result != cv::win32::kSuccess) break;
        result = key.SetDword(field.name, settings.*field.value);
    }
    return result;
}

}  // namespace cv::logon

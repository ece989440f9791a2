/*
 * Converts a ServiceConfig to and from its registry key. CheckConfig validates names, type, start,
 * error control and the command before anything is written. WriteRegistration creates the key and
 * writes the values in turn, stopping at the first failure. ReadRegistration reads them back,
 * requiring only Type, and DeleteRegistration removes the key with its subkeys. Keys are found
 * without regard to case, and a read restores the name's registered spelling.
 */
#include <algorithm>

#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"
#include "platform/services/command_line.h"
#include "platform/services/service_config.h"
#include "platform/services/service_errors.h"
#include "platform/services/service_paths.h"

namespace cv::svc::detail {
namespace {

// A known type is one IsDriverType accepts, or exactly kOwnProcess or kShareProcess.
bool KnownType(uint32_t type) { return IsDriverType(type) || type == kOwnProcess || type == kShareProcess; }

bool HasQuote(const std::string& word) { return word.find('"') != std::string::npos; }

// The name as registered (names are found without case but keep their case).
std::string RegisteredName(std::string_view name) {
    // Scans every subkey of the services key. When that key cannot be opened or no name matches,
    // the name is returned as given.
    reg::Key services;
    std::string candidate;
    if (reg::Key::Open(reg::Hive::LocalMachine, kServicesKeyPath, services) == win32::kSuccess) {
        for (uint32_t i = 0; services.EnumSubKey(i, candidate) == win32::kSuccess; ++i) {
            if (EqualsNoCase(candidate, name)) return candidate;
        }
    }
    return std::string(name);
}

}  // namespace

uint32_t CheckConfig(const ServiceConfig& config) {
    if (!ValidServiceName(config.name)) return kErrorInvalidName;
    if (!std::all_of(config.dependencies.begin(), config.dependencies.end(),
                     [](const std::string& d) { return ValidServiceName(d); })) {
        return kErrorInvalidName;
    }
    // start and errorControl are unsigned, so only their upper bounds need checking.
    const bool known = KnownType(config.type) && config.start <= kDisabled && config.errorControl <= kErrorCritical;
    // The first word must begin with '/', as in "/usr/bin/x"; an empty command fails.
    const bool absolute = !config.command.empty() && config.command.front().starts_with('/');
    // A double quote anywhere in any word, the program path included, fails the check.
    const bool quotes = std::any_of(config.command.begin(), config.command.end(), HasQuote);
    // Any failure other than a bad name gives the invalid-parameter error.
    return known && absolute && !quotes ? win32::kSuccess : win32::kInvalidParameter;
}

uint32_t WriteRegistration(const ServiceConfig& config) {
    reg::Key key;
    uint32_t error = reg::Key::Create(reg::Hive::LocalMachine, ServiceKeyPath(config.name), key);
    // set runs each write only while everything before it has succeeded, so error ends as the
    // first failure, or as the key creation's failure.
    const auto set = [&error](auto&& write) {
        if (error == win32::kSuccess) error = write();
    };
    set([&] { return key.SetDword("Type", config.type); });
    set([&] { return key.SetDword("Start", config.start); });
    set([&] { return key.SetDword("ErrorControl", config.errorControl); });
    set([&] { return key.SetString("ImagePath", JoinCommandLine(config.command), reg::kExpandSz); });
    // An empty display name, or no dependencies, means that value is not written.
    if (!config.displayName.empty()) set([&] { return key.SetString("DisplayName", config.displayName); });
    if (!config.dependencies.empty()) set([&] { return key.SetMultiString("DependOnService", config.dependencies); });
    return error;
}

uint32_t ReadRegistration(std::string_view name, ServiceConfig& out) {
    if (!ValidServiceName(name)) return kErrorInvalidName;
    reg::Key key;
    if (reg::Key::Open(reg::Hive::LocalMachine, ServiceKeyPath(name), key) != win32::kSuccess) {
        return win32::kServiceDoesNotExist;
    }
    ServiceConfig config;
    config.name = RegisteredName(name);
    // Type is the only value whose absence fails the read; errors from the other reads are
    // ignored.
    if (key.GetDword("Type", config.type) != win32::kSuccess) return win32::kInvalidData;
    key.GetDword("Start", config.start);
    key.GetDword("ErrorControl", config.errorControl);
    key.GetString("DisplayName", config.displayName);
    key.GetMultiString("DependOnService", config.dependencies);
    std::string imagePath;
    // A missing ImagePath leaves the command empty; one that is present but cannot be split fails
    // with invalid data.
    if (key.GetString("ImagePath", imagePath) == win32::kSuccess && !SplitCommandLine(imagePath, config.command)) {
        return win32::kInvalidData;
    }
    // out changes only on success.
    out = std::move(config);
    return win32::kSuccess;
}

uint32_t DeleteRegistration(std::string_view name) {
    const uint32_t error = reg::Key::DeleteTree(reg::Hive::LocalMachine, ServiceKeyPath(name));
    // A key that was not there becomes the service-does-not-exist error; other errors pass through
    // unchanged.
    return error == win32::kFileNotFound ? win32::kServiceDoesNotExist : error;
}

}  // namespace cv::svc::detail

/*
 * Builds the registry subkey and the run and log locations of one service from its name, and
 * checks a name before it becomes a path part. Run folders and log files use the name lower-cased
 * byte by byte, so "CVGuard" and "cvguard" share one folder, while the registry path keeps the
 * name as given.
 */
#include "platform/services/service_paths.h"

#include <algorithm>
#include <cctype>

#include "platform/base/state_root.h"

namespace cv::svc {
namespace {

std::string Lower(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower;
}

}  // namespace

bool ValidServiceName(std::string_view name) {
    const bool separators = name.find_first_of("/\\") != std::string_view::npos;
    const bool controls = std::any_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20; });
    // Length counts bytes: 256 passes and 257 fails; a '/' or '\\' anywhere, or any byte below
    // 0x20 such as a tab, is refused too.
    return !name.empty() && name.size() <= 256 && !separators && !controls && name != "." && name != "..";
}

std::string ServiceKeyPath(std::string_view name) { return std::string(kServicesKeyPath) + "\\" + std::string(name); }

std::filesystem::path ServiceRunDir(std::string_view name) { return RunDir() / "services" / Lower(name); }

std::filesystem::path ControlSocketPath(std::string_view name) { return ServiceRunDir(name) / "control.sock"; }

std::filesystem::path ServiceLogPath(std::string_view name) {
    return StatePath("var/log/cryvane/services") / (Lower(name) + ".log");
}

}  // namespace cv::svc

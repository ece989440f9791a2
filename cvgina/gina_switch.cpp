/*
 * Reads the machine's logon-module switch from the registry and tells whether two module paths
 * name the same file.
 */
#include "cvgina/gina_switch.h"

#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cv::logon {

// Clears path first, so a key that cannot be opened leaves it empty.
uint32_t ReadGinaDll(std::string& path) {
    path.clear();
    cv::reg::Key key;
    const uint32_t opened = cv::reg::Key::Open(cv::reg::Hive::LocalMachine, kWinlogonKey, key);
    return opened != cv::win32::kSuccess ? opened : key.GetString(kGinaValue, path);
}

// Empty or relative paths, and any resolution error, count as different.
bool SameModulePath(const std::filesystem::path& a, const std::filesystem::path& b) {
    if (a.empty() || b.empty() || !a.is_absolute() || !b.is_absolute()) return false;
    std::error_code ec;
    const auto left = std::filesystem::weakly_canonical(a, ec);
    if (ec) return false;
    const auto right = std::filesystem::weakly_canonical(b, ec);
    return !ec && left == right;
}

}  // namespace cv::logon

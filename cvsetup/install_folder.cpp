// Reading and writing the recorded installation folder; file attributes.
#include "cvsetup/install_folder.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "platform/base/win32_errors.h"
#include "platform/registry/registry.h"

namespace cv::setup {
namespace {

constexpr const char* kProductKey = "SOFTWARE\\Orvanta\\Cryvane";

}  // namespace

// Each failure (no key, no default value "", not a string type) answers nullopt, which callers
// read as no installation.
std::optional<std::filesystem::path> ReadInstallFolder() {
    reg::Key key;
    if (reg::Key::Open(reg::Hive::LocalMachine, kProductKey, key) != win32::kSuccess) return std::nullopt;
    reg::Value value;
    if (key.QueryValue("", value) != win32::kSuccess) return std::nullopt;
    if (value.type != reg::kSz && value.type != reg::kExpandSz) return std::nullopt;
    // Bounded by the data: an unterminated value ends with its data.
    const auto* text = reinterpret_cast<const char*>(value.data.data());
    // strnlen stops at the first NUL or at the end of the data; for example, data "/opt/a\0xy"
    // gives "/opt/a".
    const std::string folder(text, strnlen(text, value.data.size()));
    // At most 259 bytes, so the folder fits kFolderBufferSize with its terminator, and it must be
    // absolute.
    if (folder.empty() || folder.size() >= kFolderBufferSize || folder.front() != '/') return std::nullopt;
    return std::filesystem::path(folder);
}

uint32_t WriteInstallFolder(const std::filesystem::path& folder) {
    reg::Key key;
    // Create opens the key or makes it; its nonzero error is returned as is, otherwise the result
    // of SetString.
    if (const uint32_t error = reg::Key::Create(reg::Hive::LocalMachine, kProductKey, key)) return error;
    return key.SetString("", folder.string());
}

std::filesystem::path MainProgramPath(const std::filesystem::path& folder) { return folder / "cvhub"; }

// stat follows links, so a dangling link fails and gives kInvalidAttributes.
uint32_t FileAttributes(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return kInvalidAttributes;
    uint32_t attributes = 0;
    if (S_ISDIR(status.st_mode)) attributes |= kAttributeDirectory;
    if ((status.st_mode & S_IWUSR) == 0) attributes |= kAttributeReadOnly;
    // Hidden comes from the name alone; for example, a read-only ".cfg" gives 0x01 | 0x02 = 0x03.
    if (path.filename().string().starts_with('.')) attributes |= kAttributeHidden;
    // A writable plain file sets no bit and is reported as 0x20, so a file that exists never gives
    // 0.
    return attributes != 0 ? attributes : kAttributeArchive;
}

}  // namespace cv::setup

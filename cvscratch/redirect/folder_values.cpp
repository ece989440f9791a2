/*
 * Reads and writes the folder values in the user's hive. SetCookFav writes a path as given, while
 * SetInetCachePath first reads the current cache value, keeps whatever followed its marker and
 * appends it to the new base. Both open the key through OpenFolderKey, which creates it when
 * missing, and both write through WriteFolderValue, which picks the value type.
 */
#include "cvscratch/redirect/folder_values.h"

#include <algorithm>
#include <cstring>

#include "platform/registry/registry.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"

namespace cv::scratch {
namespace {

constexpr std::string_view kCacheMarker = "Temporary Internet Files";

CLogger& Log() { return volume::ProgramLogger(); }

// Create opens the key or makes it; 0 means success.
bool OpenFolderKey(std::string_view keyPath, reg::Key& key) {
    return reg::Key::Create(reg::Hive::CurrentUser, keyPath, key) == 0;
}

void WriteFolderValue(const reg::Key& key, const char* valueName, const std::string& path) {
    // Any "%" makes the value expandable, so "%HOME%/Favorites" is written back as REG_EXPAND_SZ.
    const uint32_t type = path.find('%') != std::string::npos ? reg::kExpandSz : reg::kSz;
    key.SetString(valueName, path, type);
}

// The current cache value within its 520-byte buffer, ending at its first
// NUL or at the size the hive returned, whichever comes first.
std::string ReadCacheValue(const reg::Key& key, const char* valueName) {
    reg::Value value;
    // A missing or non-string value reads as empty, so the caller writes the bare base.
    if (key.QueryValue(valueName, value) != 0 || (value.type != reg::kSz && value.type != reg::kExpandSz)) return {};
    // Caps the read at the buffer size even when the hive returns more bytes.
    const size_t size = std::min(value.data.size(), kCacheValueSize);
    const auto* bytes = reinterpret_cast<const char*>(value.data.data());
    // strnlen stops at the first NUL or at the cap, so data without a NUL still ends at 520 bytes
    // at most.
    return std::string(bytes, ::strnlen(bytes, size));
}

}  // namespace

std::string ReadFolderValue(std::string_view keyPath, std::string_view valueName) {
    return volume::ReadRegistryString(reg::Hive::CurrentUser, keyPath, valueName);
}

void SetCookFav(std::string_view keyPath, const char* valueName, const std::string& path) {
    CV_LOG(Log(), "SetCookFav: regval:%s path=%s\n", valueName, path.c_str());
    // An empty path would blank the folder's value, so nothing is written.
    if (path.empty()) {
        CV_LOG(Log(), "SetCookFav: empty path\n");
        return;
    }
    reg::Key key;
    if (!OpenFolderKey(keyPath, key)) {
        CV_LOG(Log(), "SetCookFav: RegOpenKeyEx failed\n");
        return;
    }
    WriteFolderValue(key, valueName, path);
}

void SetInetCachePath(std::string_view keyPath, const char* valueName, const std::string& base) {
    reg::Key key;
    if (base.empty() || !OpenFolderKey(keyPath, key)) return;
    const std::string current = ReadCacheValue(key, valueName);
    std::string composed = base;
    // Case-sensitive: "/old/Temporary Internet Files/Content.IE5" with base "/T/x" gives
    // "/T/x/Content.IE5"; without the marker the base stands alone.
    if (const size_t marker = current.find(kCacheMarker); marker != std::string::npos) {
        composed += current.substr(marker + kCacheMarker.size());
    }
    // The NUL needs one more byte, so 519 bytes is the longest composition written.
    if (composed.size() >= kCacheValueSize) {
        CV_LOG(Log(), "SetInetCachePath: %s of %zu bytes does not fit, not written\n", valueName, composed.size());
        return;
    }
    WriteFolderValue(key, valueName, composed);
}

}  // namespace cv::scratch

#pragma once
// The settings block of the PKCS #11 plug-in: the module's absolute path as
// a NUL-terminated string, the size counting the terminator, at most 260
// bytes. An empty block (size 0) means the build's default module.
#include <cstddef>
#include <string>
#include <string_view>

namespace cvt::pkcs11 {

inline constexpr size_t kMaxSettings = 260;

enum class SettingsBlock {
    kEmpty,         // size 0: the build's default
    kPath,          // a path up to its first NUL
    kNullWithSize,  // no block but a size
    kMalformed,     // a negative or too large size, or no NUL in the last byte
};

// Checks a block; for kPath the path is stored in *path.
SettingsBlock ReadSettings(const void* settings, int size, std::string* path);

// Whether a module path may be loaded as it stands: only absolute paths are,
// so that a module is never looked for in the current folder.
bool IsAbsoluteModulePath(std::string_view path);
// A file name without a folder ("libsofthsm2.so"): looked up as a build's
// default module is, never in the current folder.
bool IsBareModuleName(std::string_view path);

// The block the settings dialog stores for the text of its path field: empty
// for an empty text or the build's default module name (the default keeps
// being searched for), else the text, cut to 259 bytes at a character
// boundary, and a NUL.
std::string SettingsFromText(std::string_view text, std::string_view defaultModule);

}  // namespace cvt::pkcs11

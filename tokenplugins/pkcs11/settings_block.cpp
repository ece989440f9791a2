/*
 * Converts between the plug-in's settings block (a module path ended by a NUL, with the size
 * counting the NUL) and path text. ReadSettings checks a block handed in and unpacks it.
 * SettingsFromText builds the block the dialog stores. Two predicates sort module paths into
 * absolute paths and bare file names.
 */
#include "tokenplugins/pkcs11/settings_block.h"

#include <cstring>

#include "tokenplugins/pkcs11/token_text.h"

namespace cvt::pkcs11 {

SettingsBlock ReadSettings(const void* settings, int size, std::string* path) {
    // Size 0 is checked before the pointer, so a null pointer with size 0 reads as the default and
    // not as an error.
    if (size == 0) return SettingsBlock::kEmpty;
    if (settings == nullptr) return SettingsBlock::kNullWithSize;
    if (size < 0 || static_cast<size_t>(size) > kMaxSettings) return SettingsBlock::kMalformed;
    const char* text = static_cast<const char*>(settings);
    if (text[size - 1] != '\0') return SettingsBlock::kMalformed;
    // strlen stops at the first NUL, so "/a\0/b\0" of size 6 gives "/a"; the check above
    // guarantees a NUL inside the block.
    path->assign(text, std::strlen(text));
    return SettingsBlock::kPath;
}

bool IsAbsoluteModulePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool IsBareModuleName(std::string_view path) {
    return !path.empty() && path != "." && path != ".." && path.find('/') == std::string_view::npos;
}

std::string SettingsFromText(std::string_view text, std::string_view defaultModule) {
    if (text.empty() || text == defaultModule) return {};
    // Cutting to 259 bytes leaves room for the NUL pushed below, so the block never exceeds 260
    // bytes.
    std::string block(CutUtf8(text, kMaxSettings - 1));
    // A NUL typed into the field would end the path early: keep what comes before it.
    block.resize(std::strlen(block.c_str()));
    if (block.empty()) return {};
    block.push_back('\0');
    return block;
}

}  // namespace cvt::pkcs11

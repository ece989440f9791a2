/*
 * Maps kernel registry paths under "\Registry\Machine\" onto the local-machine hive of cv::reg.
 * Open checks and strips that prefix without regard to case, then opens the remainder. QueryValue
 * passes non-string values through unchanged and re-encodes string types as UTF-16LE with a
 * two-byte terminator.
 */
#include "platform/kernel/registry_key.h"

#include "platform/base/text.h"

namespace cv::kernel {
namespace {

constexpr std::string_view kMachineRoot = "\\registry\\machine\\";

bool IsStringType(uint32_t type) { return type == cv::reg::kSz || type == cv::reg::kExpandSz; }

}  // namespace

NTSTATUS RegistryKey::Open(std::u16string_view kernelPath, RegistryKey& out) {
    std::string path;
    // The <= rejects the bare root, so the path handed to cv::reg is never empty.
    if (!cv::Utf16ToUtf8(kernelPath, path) || path.size() <= kMachineRoot.size() ||
        !cv::EqualsNoCase(std::string_view(path).substr(0, kMachineRoot.size()), kMachineRoot)) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const uint32_t error =
        cv::reg::Key::Open(cv::reg::Hive::LocalMachine, std::string_view(path).substr(kMachineRoot.size()), out.key_);
    // Every nonzero cv::reg error becomes not-found.
    return error == 0 ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS RegistryKey::QueryValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data) const {
    cv::reg::Value value;
    if (key_.QueryValue(name, value) != 0) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    type = value.type;
    if (!IsStringType(type)) {
        data = std::move(value.data);
        return STATUS_SUCCESS;
    }
    // Text is kept as UTF-8; the driver reads it as wide characters up to and
    // including a terminator.
    std::string text(value.data.begin(), value.data.end());
    // Stored text is cut at its first NUL, so "abc\0junk" becomes "abc"; text with no NUL stays
    // whole.
    text = text.substr(0, text.find('\0'));
    std::u16string wide;
    if (!cv::Utf8ToUtf16(text, wide)) {
        // On invalid UTF-8, type has already been written but data is left untouched.
        return STATUS_INVALID_PARAMETER;
    }
    data.clear();
    for (char16_t c : wide) {
        // Low byte first: 'A' (0x0041) is stored as 41 00.
        data.push_back(static_cast<uint8_t>(c & 0xFF));
        data.push_back(static_cast<uint8_t>(c >> 8));
    }
    // With the terminator, "abc" becomes 3×2+2 = 8 bytes.
    data.insert(data.end(), {0, 0});
    return STATUS_SUCCESS;
}

}  // namespace cv::kernel

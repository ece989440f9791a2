/*
 * Wraps the platform registry keys in typed reads and writes of single values. Every write opens
 * its key by creating it with its parents, while reads and deletes only open it, so reading or
 * deleting under a missing key creates nothing. Reads go through QueryValue, which logs a hive
 * that cannot be parsed, and then check type and size, so a value of another form reads as
 * missing. StringValue and DwordValue build values for WriteRegistryValues, which refuses the
 * whole batch before touching the registry when any text held a zero byte.
 */
#include "volume/settings/registry_layer.h"

#include <cstring>

#include "platform/base/win32_errors.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

// Reads one value; a hive that cannot be parsed is logged, since every
// setting then reads as its default.
uint32_t QueryValue(Hive root, std::string_view subkey, std::string_view valueName, reg::Value& value) {
    reg::Key key;
    uint32_t error = reg::Key::Open(root, subkey, key);
    if (error == win32::kSuccess) error = key.QueryValue(valueName, value);
    if (error == win32::kBadDb || error == win32::kRegistryCorrupt) {
        CV_LOG(ProgramLogger(), "The %s registry cannot be read (error %u); settings read as their defaults\n",
               root == Hive::LocalMachine ? "machine" : "user", error);
    }
    return error;
}

}  // namespace

uint32_t CRegistryKey::Open(Hive root, std::string_view subkey, bool create) {
    // Closing first means a failed open leaves the holder closed rather than still holding the key
    // it had before.
    Close();
    reg::Key key;
    const uint32_t error = create ? reg::Key::Create(root, subkey, key) : reg::Key::Open(root, subkey, key);
    if (error == win32::kSuccess) key_ = key;
    return error;
}

uint32_t DeleteRegistryValue(Hive root, std::string_view subkey, std::string_view valueName) {
    reg::Key key;
    const uint32_t error = reg::Key::Open(root, subkey, key);
    return error != win32::kSuccess ? error : key.DeleteValue(valueName);
}

uint32_t DeleteRegistryKey(Hive root, std::string_view subkey) { return reg::Key::DeleteTree(root, subkey); }

uint32_t WriteRegistryValue(Hive root, std::string_view subkey, std::string_view valueName, uint32_t type,
                            const void* data, size_t size) {
    reg::Key key;
    const uint32_t error = reg::Key::Create(root, subkey, key);
    return error != win32::kSuccess ? error : key.SetValue(valueName, type, data, size);
}

uint32_t WriteRegistryString(Hive root, std::string_view subkey, std::string_view valueName, std::string_view text) {
    return WriteRegistryValues(root, subkey, {StringValue(valueName, text)});
}

uint32_t WriteRegistryDword(Hive root, std::string_view subkey, std::string_view valueName, uint32_t value) {
    // The four bytes are copied in the machine's byte order, the same order DwordValue writes and
    // ReadRegistryDwordValue reads back.
    return WriteRegistryValue(root, subkey, valueName, reg::kDword, &value, sizeof value);
}

uint32_t WriteRegistryValues(Hive root, std::string_view subkey, const std::vector<reg::Value>& values) {
    for (const reg::Value& value : values) {
        // A text holding a zero byte (see StringValue) is refused before anything is written.
        if (value.type == reg::kNone) return win32::kInvalidParameter;
    }
    reg::Key key;
    const uint32_t error = reg::Key::Create(root, subkey, key);
    return error != win32::kSuccess ? error : key.SetValues(values);
}

reg::Value StringValue(std::string_view valueName, std::string_view text) {
    reg::Value value;
    value.name = std::string(valueName);
    if (text.find('\0') != std::string_view::npos) return value;  // type none: refused when written
    value.type = reg::kSz;
    value.data.assign(text.begin(), text.end());
    // The terminating zero is part of the stored data, so "abc" is stored as 4 bytes.
    value.data.push_back(0);
    return value;
}

reg::Value DwordValue(std::string_view valueName, uint32_t value) {
    reg::Value dword;
    dword.name = std::string(valueName);
    dword.type = reg::kDword;
    dword.data.resize(sizeof value);
    std::memcpy(dword.data.data(), &value, sizeof value);
    return dword;
}

std::optional<uint32_t> ReadRegistryDwordValue(Hive root, std::string_view subkey, std::string_view valueName) {
    reg::Value value;
    // Exactly 4 bytes are required: a REG_DWORD of 2 or 8 bytes reads as missing, just as a
    // missing value does.
    if (QueryValue(root, subkey, valueName, value) != win32::kSuccess || value.type != reg::kDword ||
        value.data.size() != sizeof(uint32_t)) {
        return std::nullopt;
    }
    uint32_t number = 0;
    std::memcpy(&number, value.data.data(), sizeof number);
    return number;
}

uint32_t ReadRegistryDword(Hive root, std::string_view subkey, std::string_view valueName) {
    // A stored 0 and a missing value look the same here; ReadRegistryDwordValue is the one that
    // tells them apart.
    return ReadRegistryDwordValue(root, subkey, valueName).value_or(0);
}

std::vector<uint8_t> ReadRegistryBinary(Hive root, std::string_view subkey, std::string_view valueName,
                                        uint32_t* type) {
    reg::Value value;
    // On failure type is left as the caller set it, so ReadRegistryString presets kNone to see a
    // missing value as the wrong type.
    if (QueryValue(root, subkey, valueName, value) != win32::kSuccess) return {};
    if (type != nullptr) *type = value.type;
    return std::move(value.data);
}

std::string ReadRegistryString(Hive root, std::string_view subkey, std::string_view valueName) {
    uint32_t type = reg::kNone;
    const std::vector<uint8_t> data = ReadRegistryBinary(root, subkey, valueName, &type);
    // An empty value reads as empty text, as does a REG_BINARY or REG_DWORD value.
    if ((type != reg::kSz && type != reg::kExpandSz) || data.empty()) return {};
    const auto* text = reinterpret_cast<const char*>(data.data());
    // strnlen bounds the scan by the data size, so a value without a terminating zero yields all
    // its bytes, and a zero inside ends the text early.
    return std::string(text, strnlen(text, data.size()));
}

}  // namespace cv::volume

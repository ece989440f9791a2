#pragma once
// Typed reads and writes of single registry values, the layer under the
// settings store. Every read only reads: a value that the caller may read is
// read, whatever the caller may write. A value of the wrong type or size
// reads as missing. Writers return the Win32 error (0 success, 5 when the
// caller may not change the hive - the machine hive belongs to root -, 1009
// when the hive file cannot be parsed: it is then never rewritten).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace cv::volume {

using reg::Hive;

// The key of the management program's settings in both hives.
inline constexpr const char* kMainKey = "SOFTWARE\\Orvanta\\Cryvane";

// Holder of one key: open (the key exists) or not.
class CRegistryKey {
public:
    // Opens the key, or creates it (with its parents) when create is set; a
    // Win32 error, and the holder stays closed on failure.
    uint32_t Open(Hive root, std::string_view subkey, bool create);
    void Close() { key_.reset(); }
    bool IsOpen() const { return key_.has_value(); }
    // The open key; only while IsOpen().
    const reg::Key& key() const { return *key_; }

private:
    std::optional<reg::Key> key_;
};

uint32_t DeleteRegistryValue(Hive root, std::string_view subkey, std::string_view valueName);
// Deletes the key with all its subkeys.
uint32_t DeleteRegistryKey(Hive root, std::string_view subkey);
// Creates the key when needed and replaces the value in one write.
uint32_t WriteRegistryValue(Hive root, std::string_view subkey, std::string_view valueName, uint32_t type,
                            const void* data, size_t size);
// A REG_SZ with its terminating zero; 87 for a text holding a zero byte.
uint32_t WriteRegistryString(Hive root, std::string_view subkey, std::string_view valueName, std::string_view text);
uint32_t WriteRegistryDword(Hive root, std::string_view subkey, std::string_view valueName, uint32_t value);
// Creates the key when needed and replaces all the values in one write: each
// is stored, or none is.
uint32_t WriteRegistryValues(Hive root, std::string_view subkey, const std::vector<reg::Value>& values);
// The values those two writers store.
reg::Value StringValue(std::string_view valueName, std::string_view text);
reg::Value DwordValue(std::string_view valueName, uint32_t value);

// A REG_DWORD of exactly 4 bytes; nothing when missing or of another form.
std::optional<uint32_t> ReadRegistryDwordValue(Hive root, std::string_view subkey, std::string_view valueName);
// The same with 0 for a missing value.
uint32_t ReadRegistryDword(Hive root, std::string_view subkey, std::string_view valueName);
// The value's bytes, and its type when type is not null; empty when missing.
std::vector<uint8_t> ReadRegistryBinary(Hive root, std::string_view subkey, std::string_view valueName,
                                        uint32_t* type = nullptr);
// A REG_SZ or REG_EXPAND_SZ up to its first zero byte (all of its bytes when
// it has none); empty when missing or of another type.
std::string ReadRegistryString(Hive root, std::string_view subkey, std::string_view valueName);

}  // namespace cv::volume

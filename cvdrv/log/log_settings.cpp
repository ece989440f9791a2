#include "cvdrv/log/log_settings.h"

#include <cstring>

#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

NTSTATUS vddOpenKey(std::u16string_view path, RegistryKey& key) { return RegistryKey::Open(path, key); }

// On entry `length` is the capacity, and on return it is the value's size, both on success and on
// overflow. `data` is replaced only on success.
NTSTATUS vddQueryValue(const RegistryKey& key, std::string_view name, std::vector<uint8_t>& data, uint32_t& length) {
    uint32_t type = 0;
    std::vector<uint8_t> value;
    if (NTSTATUS status = key.QueryValue(name, type, value); !NT_SUCCESS(status)) {
        return status;
    }
    if (value.size() > length) {
        length = static_cast<uint32_t>(value.size());
        return STATUS_BUFFER_OVERFLOW;
    }
    length = static_cast<uint32_t>(value.size());
    data = std::move(value);
    return STATUS_SUCCESS;
}

NTSTATUS vddQueryDword(const RegistryKey& key, std::string_view name, uint32_t& value) {
    std::vector<uint8_t> data;
    uint32_t length = sizeof(value);
    NTSTATUS status = vddQueryValue(key, name, data, length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Exactly four bytes are required; a two-byte value fails with STATUS_INVALID_PARAMETER.
    if (length != sizeof(value)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Copied in host byte order.
    std::memcpy(&value, data.data(), sizeof(value));
    return STATUS_SUCCESS;
}

void vddReadLogSettings(std::u16string_view parametersPath) {
    RegistryKey key;
    if (!NT_SUCCESS(vddOpenKey(parametersPath, key))) {
        return;
    }
    uint32_t enable = 0;
    if (!NT_SUCCESS(vddQueryDword(key, "EnableLog", enable)) || enable == 0) {
        return;
    }
    std::vector<uint8_t> data;
    uint32_t length = kMaxLogFileNameBytes;
    if (!NT_SUCCESS(vddQueryValue(key, "LogFileName", data, length))) {
        return;  // missing, or longer than 256 bytes: the log stays off
    }
    std::u16string name;
    // Bytes are paired low byte first, and an odd trailing byte is dropped; the bytes
    // 'C',0,':',0,0,0 give "C:".
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            break;
        }
        name += c;
    }
    // An empty name, including one whose first character is NUL, leaves the log off.
    if (!name.empty()) {
        // The status LogInitialize returns is not checked here.
        LogInitialize(true, u"\\??\\" + name);
    }
}

}  // namespace cvdrv

#pragma once
// The driver log's settings under the service key's "Parameters":
// "EnableLog" (DWORD, non-zero: log) and "LogFileName" (a DOS path, at most
// 256 bytes with its terminator as the driver reads it).
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/kernel/registry_key.h"

namespace cvdrv {

using cv::kernel::NTSTATUS;

inline constexpr uint32_t kMaxLogFileNameBytes = 256;

NTSTATUS vddOpenKey(std::u16string_view path, cv::kernel::RegistryKey& key);
// Reads at most `length` bytes of the value into `data`; a longer value fails
// with STATUS_BUFFER_OVERFLOW and `length` set to its size.
NTSTATUS vddQueryValue(const cv::kernel::RegistryKey& key, std::string_view name, std::vector<uint8_t>& data,
                       uint32_t& length);
NTSTATUS vddQueryDword(const cv::kernel::RegistryKey& key, std::string_view name, uint32_t& value);

// Reads the settings once and starts or leaves off the log accordingly.
void vddReadLogSettings(std::u16string_view parametersPath);

}  // namespace cvdrv

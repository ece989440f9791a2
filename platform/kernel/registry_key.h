#pragma once
// Registry reads as a driver makes them, by kernel path
// ("\Registry\Machine\System\CurrentControlSet\Services\cvdrv\Parameters").
// String values come back as the kernel sees them: UTF-16LE with their
// terminating NUL, so byte lengths mean what they mean to the driver.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/kernel/ntstatus.h"
#include "platform/registry/registry.h"

namespace cv::kernel {

class RegistryKey {
public:
    // STATUS_OBJECT_NAME_NOT_FOUND when the key does not exist or the path is
    // not under "\Registry\Machine\".
    static NTSTATUS Open(std::u16string_view kernelPath, RegistryKey& out);

    // The value's type (REG_DWORD = 4 ...) and data; STATUS_OBJECT_NAME_NOT_FOUND
    // when absent.
    NTSTATUS QueryValue(std::string_view name, uint32_t& type, std::vector<uint8_t>& data) const;

private:
    cv::reg::Key key_;
};

}  // namespace cv::kernel

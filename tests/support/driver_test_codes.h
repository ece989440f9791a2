#pragma once
// Control codes that only the test host's driver understands: they let a test
// start the driver's requests to the service (which the product starts from
// its own control codes and disk devices).
#include <cstdint>

#include "platform/kernel/control_code.h"

namespace cvdrv::testing {

using cv::kernel::ControlCode;

inline constexpr uint32_t kTestDeviceType = 0x8123;
inline constexpr uint32_t kTestMountImage =
    ControlCode(kTestDeviceType, 0x801, cv::kernel::kMethodBuffered, cv::kernel::kFileAnyAccess);
inline constexpr uint32_t kTestUnmount =
    ControlCode(kTestDeviceType, 0x802, cv::kernel::kMethodBuffered, cv::kernel::kFileAnyAccess);
inline constexpr uint32_t kTestRead =
    ControlCode(kTestDeviceType, 0x803, cv::kernel::kMethodOutDirect, cv::kernel::kFileAnyAccess);
inline constexpr uint32_t kTestWrite =
    ControlCode(kTestDeviceType, 0x804, cv::kernel::kMethodBuffered, cv::kernel::kFileAnyAccess);
inline constexpr uint32_t kTestFlush =
    ControlCode(kTestDeviceType, 0x805, cv::kernel::kMethodBuffered, cv::kernel::kFileAnyAccess);
// A thread of the host itself reads 4,096 bytes of a file, and the request
// completes at once: input u64 offset, then the file's path (UTF-8). What a
// host does when it flushes or dismounts its own disks.
inline constexpr uint32_t kTestReadFromHost =
    ControlCode(kTestDeviceType, 0x806, cv::kernel::kMethodBuffered, cv::kernel::kFileAnyAccess);

#pragma pack(push, 1)
// Input of kTestMountImage: the name (UTF-16, nameLength characters) follows,
// then keyLength key bytes.
struct TestMountImage {
    uint32_t processId;
    uint32_t keyLength;
    uint32_t nameLength;
    uint8_t readOnly;
};
// Output of kTestMountImage and kTestUnmount.
struct TestKDiskResult {
    uint32_t status;
    uint64_t handle;
};
// Input of kTestRead and kTestWrite (followed by the data for a write) and of
// kTestUnmount and kTestFlush (handle only).
struct TestTransfer {
    uint64_t handle;
    uint64_t offset;
    uint32_t length;
};
#pragma pack(pop)

}  // namespace cvdrv::testing

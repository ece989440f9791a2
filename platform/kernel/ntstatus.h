/*
 * Defines NTSTATUS as a signed 32-bit integer and the status constants the driver returns. Each
 * constant is built from its unsigned bit pattern by MakeStatus. NT_SUCCESS tests only the sign,
 * so the top bit of each pattern decides whether it counts as success.
 */
#pragma once
// NTSTATUS values the driver returns. Clients compare against these numbers,
// so they keep their values.
#include <cstdint>

namespace cv::kernel {

using NTSTATUS = int32_t;

// The cast wraps modulo 2^32 into int32_t. For example, 0xC0000001 becomes a negative value, so
// any pattern with its top bit set fails NT_SUCCESS.
constexpr NTSTATUS MakeStatus(uint32_t value) { return static_cast<NTSTATUS>(value); }
// Success and informational values are non-negative; warnings and errors negative.
constexpr bool NT_SUCCESS(NTSTATUS status) { return status >= 0; }

inline constexpr NTSTATUS STATUS_SUCCESS = MakeStatus(0x00000000);
// STATUS_TIMEOUT and STATUS_PENDING are positive, so NT_SUCCESS holds for them. A caller that
// needs a satisfied wait or a finished request must compare against STATUS_SUCCESS instead.
inline constexpr NTSTATUS STATUS_TIMEOUT = MakeStatus(0x00000102);
inline constexpr NTSTATUS STATUS_PENDING = MakeStatus(0x00000103);
// The top bit is clear, so NT_SUCCESS is true for this value.
inline constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = MakeStatus(0x40000000);
// This and the other 0x8… values are negative, so NT_SUCCESS is false for them even though they
// are not 0xC… errors.
inline constexpr NTSTATUS STATUS_BUFFER_OVERFLOW = MakeStatus(0x80000005);
inline constexpr NTSTATUS STATUS_DEVICE_BUSY = MakeStatus(0x80000011);
inline constexpr NTSTATUS STATUS_VERIFY_REQUIRED = MakeStatus(0x80000016);
inline constexpr NTSTATUS STATUS_UNSUCCESSFUL = MakeStatus(0xC0000001);
inline constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = MakeStatus(0xC0000002);
inline constexpr NTSTATUS STATUS_INFO_LENGTH_MISMATCH = MakeStatus(0xC0000004);
inline constexpr NTSTATUS STATUS_INVALID_HANDLE = MakeStatus(0xC0000008);
inline constexpr NTSTATUS STATUS_INVALID_CID = MakeStatus(0xC000000B);
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = MakeStatus(0xC000000D);
inline constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = MakeStatus(0xC000000E);
inline constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = MakeStatus(0xC0000010);
inline constexpr NTSTATUS STATUS_NO_MEMORY = MakeStatus(0xC0000017);
inline constexpr NTSTATUS STATUS_DISK_FULL = MakeStatus(0xC000007F);
inline constexpr NTSTATUS STATUS_ACCESS_DENIED = MakeStatus(0xC0000022);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = MakeStatus(0xC0000023);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = MakeStatus(0xC0000034);
inline constexpr NTSTATUS STATUS_OBJECT_NAME_COLLISION = MakeStatus(0xC0000035);
inline constexpr NTSTATUS STATUS_CRC_ERROR = MakeStatus(0xC000003F);
inline constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = MakeStatus(0xC000009A);
inline constexpr NTSTATUS STATUS_MEDIA_WRITE_PROTECTED = MakeStatus(0xC00000A2);
inline constexpr NTSTATUS STATUS_IO_TIMEOUT = MakeStatus(0xC00000B5);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = MakeStatus(0xC00000BB);
inline constexpr NTSTATUS STATUS_DIRECTORY_NOT_EMPTY = MakeStatus(0xC0000101);
inline constexpr NTSTATUS STATUS_FILE_CORRUPT_ERROR = MakeStatus(0xC0000102);
inline constexpr NTSTATUS STATUS_NOT_A_DIRECTORY = MakeStatus(0xC0000103);
inline constexpr NTSTATUS STATUS_CANCELLED = MakeStatus(0xC0000120);
inline constexpr NTSTATUS STATUS_UNRECOGNIZED_VOLUME = MakeStatus(0xC000014F);
inline constexpr NTSTATUS STATUS_IO_DEVICE_ERROR = MakeStatus(0xC0000185);
inline constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = MakeStatus(0xC0000206);
inline constexpr NTSTATUS STATUS_VOLUME_DISMOUNTED = MakeStatus(0xC000026E);

}  // namespace cv::kernel

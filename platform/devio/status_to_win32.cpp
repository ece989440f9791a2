/*
 * Turns a driver's NTSTATUS into the Win32 error a DeviceIoControl caller sees. It searches a
 * fixed table of pairs and falls back for values the table lacks. The table is searched before the
 * fallback, so a success-range status listed in it, such as STATUS_PENDING, gets its own error
 * rather than success.
 */
#include "platform/devio/status_to_win32.h"

#include <utility>

#include "platform/base/win32_errors.h"

namespace cv::devio {

using namespace cv::kernel;

namespace {

constexpr uint32_t kErrorNotReady = 21;
constexpr uint32_t kErrorBadLength = 24;
constexpr uint32_t kErrorMediaChanged = 1110;
// Not a table entry: this is the fallback for failure statuses the table does not list.
constexpr uint32_t kErrorMrMidNotFound = 317;
constexpr uint32_t kErrorNoSystemResources = 1450;
constexpr uint32_t kErrorInvalidUserBuffer = 1784;
constexpr uint32_t kErrorSemTimeout = 121;
constexpr uint32_t kErrorUnrecognizedVolume = 1005;
constexpr uint32_t kErrorIoDevice = 1117;
constexpr uint32_t kErrorFileCorrupt = 1392;
constexpr uint32_t kErrorDirectory = 267;

// Several statuses share one error (STATUS_NOT_IMPLEMENTED and STATUS_INVALID_DEVICE_REQUEST both
// give kInvalidFunction), but each status appears once, so the order of the rows changes no
// result.
constexpr std::pair<NTSTATUS, uint32_t> kMap[] = {
    {STATUS_PENDING, cv::win32::kIoPending},
    {STATUS_BUFFER_OVERFLOW, cv::win32::kMoreData},
    {STATUS_DEVICE_BUSY, cv::win32::kBusy},
    {STATUS_UNSUCCESSFUL, cv::win32::kGenFailure},
    {STATUS_NOT_IMPLEMENTED, cv::win32::kInvalidFunction},
    {STATUS_INVALID_HANDLE, cv::win32::kInvalidHandle},
    {STATUS_INVALID_PARAMETER, cv::win32::kInvalidParameter},
    {STATUS_NO_SUCH_DEVICE, cv::win32::kFileNotFound},
    {STATUS_INVALID_DEVICE_REQUEST, cv::win32::kInvalidFunction},
    {STATUS_NO_MEMORY, cv::win32::kNotEnoughMemory},
    {STATUS_ACCESS_DENIED, cv::win32::kAccessDenied},
    {STATUS_BUFFER_TOO_SMALL, cv::win32::kInsufficientBuffer},
    {STATUS_OBJECT_NAME_NOT_FOUND, cv::win32::kFileNotFound},
    {STATUS_OBJECT_NAME_COLLISION, cv::win32::kAlreadyExists},
    {STATUS_CRC_ERROR, cv::win32::kCrc},
    {STATUS_MEDIA_WRITE_PROTECTED, cv::win32::kWriteProtect},
    {STATUS_INFO_LENGTH_MISMATCH, kErrorBadLength},
    {STATUS_VERIFY_REQUIRED, kErrorMediaChanged},
    {STATUS_INVALID_CID, cv::win32::kInvalidParameter},
    {STATUS_INSUFFICIENT_RESOURCES, kErrorNoSystemResources},
    {STATUS_CANCELLED, cv::win32::kOperationAborted},
    {STATUS_INVALID_BUFFER_SIZE, kErrorInvalidUserBuffer},
    {STATUS_VOLUME_DISMOUNTED, kErrorNotReady},
    {STATUS_DISK_FULL, cv::win32::kDiskFull},
    {STATUS_IO_TIMEOUT, kErrorSemTimeout},
    {STATUS_FILE_CORRUPT_ERROR, kErrorFileCorrupt},
    {STATUS_UNRECOGNIZED_VOLUME, kErrorUnrecognizedVolume},
    {STATUS_IO_DEVICE_ERROR, kErrorIoDevice},
    {STATUS_DIRECTORY_NOT_EMPTY, cv::win32::kDirNotEmpty},
    {STATUS_NOT_A_DIRECTORY, kErrorDirectory},
};

}  // namespace

uint32_t Win32ErrorFromStatus(NTSTATUS status) {
    // A linear search of a short table; the first row whose status matches decides.
    for (const auto& [from, to] : kMap) {
        if (from == status) {
            return to;
        }
    }
    // Reached only for statuses absent from the table: a success value such as STATUS_TIMEOUT
    // becomes kSuccess, and any other value becomes kErrorMrMidNotFound.
    return NT_SUCCESS(status) ? cv::win32::kSuccess : kErrorMrMidNotFound;
}

}  // namespace cv::devio

/*
 * Names the Win32 error numbers the interfaces report, so callers compare against names rather
 * than bare numbers. The capi calls document their results by number, 87, 234 and 259, which are
 * kInvalidParameter, kMoreData and kNoMoreItems here.
 */
#pragma once
// Win32 error values the product's interfaces report. They are facts of the
// interfaces (callers compare against them), so they keep their numbers.
#include <cstdint>

namespace cv::win32 {

// The list is grouped, not sorted by value: 161, 206 and 4 come after larger numbers, so check the
// whole list before adding a value. No two names share a value.
inline constexpr uint32_t kSuccess = 0;
inline constexpr uint32_t kInvalidFunction = 1;
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
// kNotEnoughMemory and kOutOfMemory are distinct values; a caller comparing against one does not
// match the other.
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidData = 13;
inline constexpr uint32_t kOutOfMemory = 14;
inline constexpr uint32_t kCrc = 23;
inline constexpr uint32_t kWriteFault = 29;
inline constexpr uint32_t kGenFailure = 31;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kHandleEof = 38;
inline constexpr uint32_t kNotSupported = 50;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kInsufficientBuffer = 122;
inline constexpr uint32_t kBusy = 170;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kMoreData = 234;
// kWaitTimeout and kTimeout are separate values in the same way.
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kNoMoreItems = 259;
inline constexpr uint32_t kOperationAborted = 995;
inline constexpr uint32_t kIoPending = 997;
inline constexpr uint32_t kBadPathname = 161;
inline constexpr uint32_t kFilenameExcedRange = 206;
inline constexpr uint32_t kStoppedOnSymlink = 681;
inline constexpr uint32_t kServiceDoesNotExist = 1060;
inline constexpr uint32_t kServiceAlreadyRunning = 1056;
inline constexpr uint32_t kServiceNotActive = 1062;
inline constexpr uint32_t kServiceExists = 1073;
inline constexpr uint32_t kTimeout = 1460;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kNotOwner = 288;
inline constexpr uint32_t kTooManyPosts = 298;
inline constexpr uint32_t kBadDb = 1009;
inline constexpr uint32_t kRegistryCorrupt = 1015;
inline constexpr uint32_t kFileCorrupt = 1392;

}  // namespace cv::win32

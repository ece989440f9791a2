#include "cvhub/operations/operation_messages.h"

namespace cv::hub {
namespace {

// The facade's statuses that have a message of their own.
constexpr int kSystemError = 1;
constexpr int kNoMemory = 3;
constexpr int kNameTooLong = 6;
constexpr int kNoFreeLetter = 7;
constexpr int kFileTooBig = 8;
constexpr int kHeaderFailed = 9;
constexpr int kFormatError = 10;
constexpr int kDriverNoMemory = 12;
constexpr int kOnProtectedDisk = 14;
constexpr int kAccessDenied = 18;
constexpr int kUnsupported = 20;
constexpr int kFillFailed = 28;

}  // namespace

CreateFailureMessage CreateResultMessage(int result) {
    switch (result) {
        case kSystemError: return {"STR_CREATE_ERROR", true};
        case kNoMemory:
        case kDriverNoMemory: return {"STR_NO_MEMORY", false};
        case kNameTooLong: return {"STR_LONG_FILENAME", false};
        case kNoFreeLetter: return {"STR_CREATE_NO_LETTER", false};
        case kFileTooBig: return {"STR_SIZE_BIG", false};
        case kHeaderFailed: return {"STR_CREATE_HEADER", false};
        case kFormatError: return {"STR_ERROR_FORMAT", false};
        case kOnProtectedDisk: return {"STR_MOUNT_ON_CRYPT", false};
        case kFillFailed: return {"STR_CREATE_FILL", true};
        default: return {"STR_CREATE_ERROR", false};
    }
}

std::vector<ShrinkBox> ShrinkResultBoxes(int result) {
    using volume::BoxIcon;
    switch (result) {
        case 0: return {{"STR_SHRINK_SUCCESS", BoxIcon::kInformation}};
        case kNoMemory: return {{"STR_NO_MEMORY", BoxIcon::kError}, {"STR_SHRINK_UNSUPPORTED", BoxIcon::kError}};
        case kUnsupported: return {{"STR_SHRINK_UNSUPPORTED", BoxIcon::kError}};
        case kAccessDenied: return {{"STR_SHRINK_ACCESSDENIED", BoxIcon::kError}};
        default: return {{"STR_SHRINK_DRIVERERROR", BoxIcon::kError}};
    }
}

}  // namespace cv::hub

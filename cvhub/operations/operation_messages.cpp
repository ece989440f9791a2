/*
 * Maps the drive facade's numeric results to the message keys the image operations show. A failed
 * creation becomes one text key plus a flag telling whether the system's text for the saved last
 * error is appended. A shrink result becomes an ordered list of boxes, each with its key and icon.
 * Results that are not listed fall back to a generic key in both cases.
 */
#include "cvhub/operations/operation_messages.h"

#include "client/drives/drive_status.h"

namespace cv::hub {

// Only a system error and a failed fill carry the system's text; every other listed result, and
// any unlisted one, shows only its key.
CreateFailureMessage CreateResultMessage(int result) {
    switch (result) {
        case volume::kDriveSystemError: return {"STR_CREATE_ERROR", true};
        case volume::kDriveNoMemory:
        case volume::kDriveDriverNoMemory: return {"STR_NO_MEMORY", false};
        case volume::kDriveNameTooLong: return {"STR_LONG_FILENAME", false};
        case volume::kDriveNoFreeLetter: return {"STR_CREATE_NO_LETTER", false};
        case volume::kDriveFileTooBig: return {"STR_SIZE_BIG", false};
        case volume::kDriveHeaderFailed: return {"STR_CREATE_HEADER", false};
        case volume::kDriveFormatError: return {"STR_ERROR_FORMAT", false};
        case volume::kDriveOnProtectedDisk: return {"STR_MOUNT_ON_CRYPT", false};
        case volume::kDriveFillFailed: return {"STR_CREATE_FILL", true};
        default: return {"STR_CREATE_ERROR", false};
    }
}

// A lack of memory shows two error boxes, the memory message first and the unsupported one second;
// success is the only result with an information box.
std::vector<ShrinkBox> ShrinkResultBoxes(int result) {
    using volume::BoxIcon;
    switch (result) {
        case volume::kDriveOk: return {{"STR_SHRINK_SUCCESS", BoxIcon::kInformation}};
        case volume::kDriveNoMemory:
            return {{"STR_NO_MEMORY", BoxIcon::kError}, {"STR_SHRINK_UNSUPPORTED", BoxIcon::kError}};
        case volume::kDriveUnsupported: return {{"STR_SHRINK_UNSUPPORTED", BoxIcon::kError}};
        case volume::kDriveAccessDenied: return {{"STR_SHRINK_ACCESSDENIED", BoxIcon::kError}};
        default: return {{"STR_SHRINK_DRIVERERROR", BoxIcon::kError}};
    }
}

}  // namespace cv::hub

/*
 * Maps a drive-facade status to the text key and extras of its error box through a fixed table,
 * and shows that box. MessageOfMountStatus scans kMessages in order and takes the first row that
 * matches; a status with no row falls back to STR_ERROR_MOUNT with the status name appended.
 * ShowMountStatus looks the key up in the program's text map and picks one of three boxes: with
 * the system's last-error text, with the status name in parentheses, or plain.
 */
#include "cvhub/mount/mount_messages.h"

#include "client/drives/drive_status.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

struct Row {
    int status;
    MountStatusMessage message;
};

constexpr const char* kMountError = "STR_ERROR_MOUNT";

// Only the kDriveSystemError row sets systemError, and no row sets statusName, so the name is
// appended only for statuses missing from the table.
constexpr Row kMessages[] = {
    {volume::kDriveSystemError, {kMountError, true, false}},
    {volume::kDriveDriverError, {kMountError, false, false}},
    {volume::kDriveNoMemory, {"STR_NO_MEMORY", false, false}},
    {volume::kDriveNameTooLong, {"STR_LONG_FILENAME", false, false}},
    {volume::kDriveNoFreeLetter, {"No free letters available", false, false}},
    {volume::kDriveDriverNoMemory, {"STR_MOUNT_NOMEM", false, false}},
    {volume::kDriveInvalidImage, {"STR_MOUNT_INVIMAGE", false, false}},
    {volume::kDriveOnProtectedDisk, {"STR_MOUNT_ON_CRYPT", false, false}},
    {volume::kDriveCannotOpen, {"STR_MOUNT_CANT_OPEN", false, false}},
    {volume::kDriveInvalidFileSize, {"STR_MOUNT_INV_SIZE", false, false}},
    {volume::kDriveAccessDenied, {"STR_MOUNT_ACCESS_DENIED", false, false}},
    {volume::kDriveFolderInUse, {"Folder for mount in in use by another protected drive", false, false}},
    {volume::kDriveBadFolder, {"Folder for mount is not empty NTFS folder", false, false}},
    {volume::kDriveAlreadyMounted, {"Container is already mounted", false, false}},
    {volume::kDriveImageDamaged, {"STR_MOUNT_DAMAGED_NOTE", false, false}},
    {volume::kDriveNoRoomForRecord, {"STR_MOUNT_NO_RECORD_ROOM_NOTE", false, false}},
};

}  // namespace

MountStatusMessage MessageOfMountStatus(int status) {
    for (const Row& row : kMessages) {
        if (row.status == status) return row.message;
    }
    return {kMountError, false, true};
}

void ShowMountStatus(int status, std::string_view statusName) {
    const MountStatusMessage message = MessageOfMountStatus(status);
    const std::string text = volume::ProgramTextMap().Get(message.key);
    if (message.systemError) {
        volume::ShowLastErrorMessage(text);
    } else if (message.statusName) {
        // For example, an unlisted status named X shows the STR_ERROR_MOUNT text, a newline, then
        // "(X)".
        volume::ShowErrorMessage(text + "\n(" + std::string(statusName) + ")");
    } else {
        volume::ShowErrorMessage(text);
    }
}

}  // namespace cv::hub

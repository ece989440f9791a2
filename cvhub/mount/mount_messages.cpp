#include "cvhub/mount/mount_messages.h"

#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

struct Row {
    int status;
    MountStatusMessage message;
};

constexpr const char* kMountError = "STR_ERROR_MOUNT";

constexpr Row kMessages[] = {
    {1, {kMountError, true, false}},
    {2, {kMountError, false, false}},
    {3, {"STR_NO_MEMORY", false, false}},
    {6, {"STR_LONG_FILENAME", false, false}},
    {7, {"No free letters available", false, false}},
    {12, {"STR_MOUNT_NOMEM", false, false}},
    {13, {"STR_MOUNT_INVIMAGE", false, false}},
    {14, {"STR_MOUNT_ON_CRYPT", false, false}},
    {15, {"STR_MOUNT_CANT_OPEN", false, false}},
    {16, {"STR_MOUNT_INV_SIZE", false, false}},
    {18, {"STR_MOUNT_ACCESS_DENIED", false, false}},
    {23, {"Folder for mount in in use by another protected drive", false, false}},
    {25, {"Folder for mount is not empty NTFS folder", false, false}},
    {26, {"Container is already mounted", false, false}},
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
        volume::ShowErrorMessage(text + "\n(" + std::string(statusName) + ")");
    } else {
        volume::ShowErrorMessage(text);
    }
}

}  // namespace cv::hub

#pragma once
// The message a failed mount shows for the drive facade's status.
#include <string>
#include <string_view>

namespace cv::hub {

struct MountStatusMessage {
    const char* key;   // the text key; the English keys show as they are
    bool systemError;  // with the system's text of the last error
    bool statusName;   // with the facade's name of the status
};

// The message of a status other than volume::kDriveOk and
// volume::kDriveInvalidPassword (a wrong key has its own). A
// status without a message of its own shows "STR_ERROR_MOUNT" with the
// status's name, so that no failure goes unreported.
MountStatusMessage MessageOfMountStatus(int status);

// Shows it (an error box captioned with the product name); statusName is the
// facade's name of the status.
void ShowMountStatus(int status, std::string_view statusName);

}  // namespace cv::hub

#pragma once
// What the backup and restore wizards work with besides the image files:
// the mounted disks, the header objects of the configured token device, and
// the key-source controls of the backup wizard's key page.
#include "cvhub/dialogs/key_source_controls.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "volume/headerfile/header_objects.h"

namespace cv::hub {

struct HeaderWizardServices {
    VirtualDriveOperations* drives = nullptr;
    // The one token of the configured token device; null when no device is
    // configured (the electronic-key choices are disabled).
    volume::HeaderObjectStore* objects = nullptr;
    // Makes the key page's controls; without it an image file can be backed
    // up only from a request that brings its key.
    KeySourceControlsFactory keyControls;
};

}  // namespace cv::hub

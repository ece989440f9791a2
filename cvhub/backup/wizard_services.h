#pragma once
// What the backup and restore wizards work with besides the image files:
// the mounted disks, the header objects of the configured token device, and
// the key-source controls of the backup wizard's key page.
#include <cstdint>
#include <functional>
#include <memory>

#include "cvhub/drives/virtual_drive_operations.h"
#include "volume/headerfile/header_objects.h"
#include "volume/keys/secure_memory.h"

class QWidget;

namespace cv::hub {

// The key-source controls of the key page (template 2433: password 1149 /
// 1150, token object 1174 / 1175, key file 1170 / 1171 with browse 1154).
class BackupKeyInput {
public:
    virtual ~BackupKeyInput() = default;
    // Binds the page's controls; `changed` is called after each change.
    virtual void Attach(QWidget* page, std::function<void()> changed) = 0;
    // A key mode is chosen, with a key file name or an object where those are chosen.
    virtual bool Complete() const = 0;
    // Builds the key material (reading flavour) into `key` (512 bytes); false
    // when a read or the building failed (the controls said why).
    virtual bool BuildKey(volume::CSecureMemory& key, uint32_t& length) = 0;
    virtual void FocusPassword() = 0;
};

struct HeaderWizardServices {
    VirtualDriveOperations* drives = nullptr;
    // The one token of the configured token device; null when no device is
    // configured (the electronic-key choices are disabled).
    volume::HeaderObjectStore* objects = nullptr;
    // Makes the key page's controls; without it an image file can be backed
    // up only from a request that brings its key.
    std::function<std::unique_ptr<BackupKeyInput>()> keyInput;
};

}  // namespace cv::hub

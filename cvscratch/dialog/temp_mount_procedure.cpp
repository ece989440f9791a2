/*
 * Turns the dialog's OK into a mount. It reads the key mode, and then only the sources that mode
 * names, from the key-source reader. It builds the key from them in locked buffers and passes it
 * to the mount call given at construction. Any failure returns false, so the dialog stays open; a
 * wrong-key status also shows a message and puts the focus back on the password. Only after a
 * successful mount are the drive letter and key mode stored for the image, and only when the
 * don't-save setting is off.
 */
#include "cvscratch/dialog/temp_mount_procedure.h"

#include <utility>

#include "client/mount/mount_library.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keys/key_build.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/key_path_settings.h"
#include "volume/settings/settings_store.h"

namespace cv::scratch {
namespace {

// Size of both locked buffers, the typed password and the built key; MakePassword reports how many
// bytes of the key buffer it used.
constexpr uint32_t kBufferSize = 512;

CLogger& Log() { return volume::ProgramLogger(); }

bool Refuse(const char* line) {
    CV_LOG(Log(), "%s", line);
    return false;
}

// The wrong-key text depends on this: the settings call must succeed and name a non-empty plugin.
bool TokenDeviceConfigured() {
    std::string plugin;
    return volume::GetKeyPathSettings(&plugin, nullptr) && !plugin.empty();
}

void ShowText(const char* key) { volume::ShowErrorMessage(volume::ProgramTextMap().Get(key)); }

}  // namespace

TempMountProcedure::TempMountProcedure(std::string imagePath, volume::MountPoint mountPoint, TempMountCall mount)
    : imagePath_(std::move(imagePath)), mountPoint_(mountPoint), mount_(std::move(mount)) {}

bool TempMountProcedure::OnOk(const volume::KeySourceReader& keys) {
    // A mode of zero means the dialog gave no usable choice, so no source is read.
    const uint32_t mode = keys.GetKeyMode(false);
    if (mode == 0) return Refuse("Failed to retrieve key mode from dialog\n");
    const std::string keyFile = (mode & volume::kKeyModeKeyFile) != 0 ? keys.GetKeyFileName() : std::string();
    if ((mode & volume::kKeyModeKeyFile) != 0 && keyFile.empty()) {
        return Refuse("Failed to retrieve key file name from dialog\n");
    }
    std::string object;
    // The token object is asked for only when the mode includes it, and a failure here returns
    // without a log line of its own.
    if ((mode & volume::kKeyModeTokenObject) != 0 && !keys.GetSelectedObject(object)) return false;

    volume::CSecureMemory typed(kBufferSize);
    if (typed.data() == nullptr) {
        CV_LOG(Log(), "Memory error on attempt to allocate 0x%X bytes\n", kBufferSize);
        return false;
    }
    if (!keys.GetPassword(typed, true)) return Refuse("Failed to retrieve password from dialog\n");
    volume::CSecureMemory key(kBufferSize);
    if (key.data() == nullptr) return Refuse("CSecureMemory failed\n");
    uint32_t length = 0;
    // Empty object and key-file strings go in as null, so MakePassword sees only the sources the
    // mode named; length receives the number of key bytes written.
    if (!volume::MakePassword(mode, key.bytes(), &length, static_cast<const char*>(typed.data()),
                              object.empty() ? nullptr : object.c_str(), keyFile.empty() ? nullptr : keyFile.c_str(),
                              false, nullptr)) {
        return Refuse("Failed to make result password\n");
    }
    // The typed password is released before the mount and the built key right after it, whatever
    // the status, so neither is held while a failure is reported.
    typed.Free();
    CV_LOG(Log(), "Mounting the image\n");
    const int status = mount_(key.bytes(), length);
    key.Free();
    if (status != volume::kMountOk) {
        ReportMountFailure(status, keys);
        return false;
    }
    CV_LOG(Log(), "Success. Image is mounted\n");
    SaveMountParameters(keys);
    return true;
}

void TempMountProcedure::ReportMountFailure(int status, const volume::KeySourceReader& keys) const {
    CV_LOG(Log(), "CVMount failed: %d\n", status);
    // Only a wrong key sends the user back to the password, with a different text when a token
    // plugin is configured; every other status gets the general mount error.
    if (status == volume::kMountWrongKey) {
        ShowText(TokenDeviceConfigured() ? "STR_INVALID_PASS_ELKEY" : "STR_INVALID_PASS");
        keys.FocusPassword();
        return;
    }
    ShowText("STR_ERROR_MOUNT");
}

void TempMountProcedure::SaveMountParameters(const volume::KeySourceReader& keys) const {
    // A nonzero don't-save setting skips both the drive letter and the key mode.
    if (volume::GetDontSaveMountParameters() != 0) return;
    // A folder is not remembered: only a letter comes back.
    if (!mountPoint_.IsFolder() && mountPoint_.GetDriveIndex() >= 0) {
        volume::SetDriveParameters(imagePath_,
                                   static_cast<uint32_t>(volume::SlotLetterCode(mountPoint_.GetDriveIndex())));
    }
    volume::KeyModeSetting setting;
    keys.SaveKeyMode(&setting);
    setting.SaveForImage(imagePath_);
}

}  // namespace cv::scratch

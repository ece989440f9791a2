#include "cvhub/mount/mount_params.h"

#include "volume/settings/key_mode_setting.h"

namespace cv::hub {

uint32_t MountParams::KeyMode() const {
    uint32_t mode = 0;
    if (usePassword) mode |= volume::kKeyModePassword;
    if (useToken) mode |= volume::kKeyModeTokenObject;
    if (useKeyFile) mode |= volume::kKeyModeKeyFile;
    return mode;
}

void ApplyDefaultKeySources(MountParams& params) {
    volume::KeyModeSetting saved;
    const uint32_t mode = saved.LoadDefault() ? saved.Flags() : 0;
    params.usePassword = mode == 0 || (mode & volume::kKeyModePassword) != 0;
    params.useToken = (mode & volume::kKeyModeTokenObject) != 0;
    params.useKeyFile = (mode & volume::kKeyModeKeyFile) != 0;
    if (mode != 0) params.keyFilePath = saved.KeyFilePath();
}

bool CanQuickMount(const MountParams& params) {
    return !params.usePassword && !params.mountPoint.IsEmpty() && !params.imagePath.empty() &&
           (!params.useToken || !params.objectName.empty()) && (!params.useKeyFile || !params.keyFilePath.empty()) &&
           (params.useToken || params.useKeyFile);
}

bool MountButtonEnabled(const MountFormState& state) {
    // A mount point that is typed but cannot be used is refused with its
    // message when Mount is pressed, not by a button that stays grey.
    return !state.imagePathText.empty() && !state.mountPointText.empty() &&
           volume::SourcesComplete(state.keyMode, state.fill);
}

}  // namespace cv::hub

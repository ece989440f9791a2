#pragma once
// The parameters of one mount, as the command line and the mount dialog
// build them, and the dialog's rules that need no widgets: when Mount is
// enabled, when parameters mount without showing the dialog, and the mount
// point proposed.
#include <string>

#include "cvhub/mount/mount_target.h"
#include "volume/keyinput/key_input_rules.h"

namespace cv::hub {

struct MountParams {
    bool readOnly = false;
    bool launchStartup = false;  // run the disk's start-up programs after mounting
    bool usePassword = false;
    bool useToken = false;
    bool useKeyFile = false;
    std::string imagePath;
    std::string keyFilePath;
    std::string objectName;  // the token object's full name
    MountTarget mountPoint;

    uint32_t KeyMode() const;
};

// The key sources a mount starts from: the user's saved default ("KeyMode")
// with its key file, or else the password alone, so that the password box
// is ticked when nothing is saved.
void ApplyDefaultKeySources(MountParams& params);

// Parameters that mount without the dialog: no password asked for, a mount
// point given, the image named, and a token object or a key file (each one
// used named).
bool CanQuickMount(const MountParams& params);

// What the Mount button needs: both edits filled, a key mode, and every
// chosen source filled.
struct MountFormState {
    std::string imagePathText;
    std::string mountPointText;
    uint32_t keyMode = 0;
    volume::KeyInputFill fill;
};
bool MountButtonEnabled(const MountFormState& state);

}  // namespace cv::hub

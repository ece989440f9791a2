#pragma once
// The program's key-source controls: the key-source group on the controls
// of a dialog's layout (the backup wizard's key page, the change key
// dialog's current and new key), building the key material as mounting does.
#include "cvhub/dialogs/key_source_controls.h"
#include "volume/keyinput/key_input_layout.h"

namespace cv::hub {

// The control ids and the initial choice of a layout (the password chosen).
volume::KeyInputLayout KeyGroupInputLayout(KeyGroupLayout layout);

// Makes the controls of a layout over CKeyInputGroup.
std::unique_ptr<KeySourceControls> MakeKeyGroupControls(KeyGroupLayout layout);

}  // namespace cv::hub

#pragma once
// The rules of a key-source group, without its widgets: what each control
// enables, the key sources chosen, and what a password must be.
#include <cstdint>

#include "volume/keyinput/key_input_layout.h"

namespace cv::volume {

// Which choices are ticked.
struct KeyInputChecks {
    bool password = false;
    bool token = false;
    bool keyFile = false;
    bool extra = false;  // the extra check box
};

// What the rules enable.
struct KeyInputEnabling {
    bool passwordEdit = false;
    bool confirmation = false;  // label and edit
    bool tokenRadio = false;
    bool objectList = false;
    bool keyFileEdit = false;  // edit and browse button
    bool extraControls = false;
};

// The password edit and its confirmation follow the password choice, the
// key-file edit and browse button the key-file choice, the object list the
// token choice; the token choice itself only with a configured token device.
KeyInputEnabling KeyInputRules(const KeyInputChecks& checks, bool tokenConfigured);

// KeyModeFlags of the choices (1 password, 2 token object, 4 key file).
uint32_t KeyModeOf(const KeyInputChecks& checks);
// The choices of KeyModeFlags; the token only with a configured device.
KeyInputChecks ChecksOf(uint32_t keyMode, bool tokenConfigured, bool extra);

// Whether the chosen sources are filled in: a password typed, an object
// selected, a key file named.
struct KeyInputFill {
    bool password = false;
    bool object = false;
    bool keyFile = false;
};
// A key mode is chosen and each chosen source is filled.
bool SourcesComplete(uint32_t keyMode, const KeyInputFill& fill);

enum class PasswordVerdict {
    kAccepted,
    kTooShort,           // fewer than 8 characters as the only source: "STR_SHORT_PASSWORD"
    kEmptyBesideOthers,  // empty beside other sources: refused without a message
    kNotConfirmed,       // the confirmation differs: "STR_PASS_NOT_CONFIRMED"
};

inline constexpr int kMinimumPasswordCharacters = 8;

// Judges a password of `characters` characters (Unicode code points) for the
// key mode. A quiet read (an old key being checked) has no length rules; a
// confirmation that differs is refused either way.
PasswordVerdict JudgePassword(uint32_t keyMode, int characters, bool quiet, bool confirmationDiffers);

}  // namespace cv::volume

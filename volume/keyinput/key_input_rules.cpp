/*
 * Derives the key-source controls' enabled states, key modes and verdicts from the dialog's check
 * boxes. A mode is a bit set of password, token object and key file, and it converts both ways
 * with the check boxes. Completeness and password checks are judged on that mode.
 */
#include "volume/keyinput/key_input_rules.h"

#include "volume/settings/key_mode_setting.h"

namespace cv::volume {

KeyInputEnabling KeyInputRules(const KeyInputChecks& checks, bool tokenConfigured) {
    KeyInputEnabling enabling;
    enabling.passwordEdit = checks.password;
    enabling.confirmation = checks.password;
    enabling.tokenRadio = tokenConfigured;
    // The object list needs both a configured token and a checked token box. The token radio needs
    // only the configuration.
    enabling.objectList = tokenConfigured && checks.token;
    enabling.keyFileEdit = checks.keyFile;
    enabling.extraControls = checks.extra;
    return enabling;
}

uint32_t KeyModeOf(const KeyInputChecks& checks) {
    uint32_t mode = 0;
    if (checks.password) mode |= kKeyModePassword;
    if (checks.token) mode |= kKeyModeTokenObject;
    if (checks.keyFile) mode |= kKeyModeKeyFile;
    return mode;
}

KeyInputChecks ChecksOf(uint32_t keyMode, bool tokenConfigured, bool extra) {
    // Without a configured token the token bit is dropped, so a stored mode can never check an
    // unusable source.
    return KeyInputChecks{(keyMode & kKeyModePassword) != 0, tokenConfigured && (keyMode & kKeyModeTokenObject) != 0,
                          (keyMode & kKeyModeKeyFile) != 0, extra};
}

bool SourcesComplete(uint32_t keyMode, const KeyInputFill& fill) {
    // A mode of 0 is never complete. Every source in the mode must be filled.
    return keyMode != 0 && (!(keyMode & kKeyModePassword) || fill.password) &&
           (!(keyMode & kKeyModeTokenObject) || fill.object) && (!(keyMode & kKeyModeKeyFile) || fill.keyFile);
}

PasswordVerdict JudgePassword(uint32_t keyMode, int characters, bool quiet, bool confirmationDiffers) {
    if (!quiet) {
        // A mode of 0 or a password-only mode counts as the only source, so the minimum length
        // applies to it. With other sources an empty password is refused, but a short one is
        // accepted.
        const bool onlySource = (keyMode & ~uint32_t(kKeyModePassword)) == 0;
        if (onlySource && characters < kMinimumPasswordCharacters) return PasswordVerdict::kTooShort;
        if (!onlySource && characters == 0) return PasswordVerdict::kEmptyBesideOthers;
    }
    // Quiet skips both length checks, but a differing confirmation is still refused.
    return confirmationDiffers ? PasswordVerdict::kNotConfirmed : PasswordVerdict::kAccepted;
}

}  // namespace cv::volume

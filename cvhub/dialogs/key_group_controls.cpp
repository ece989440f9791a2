/*
 * Implements KeySourceControls over CKeyInputGroup, with the control ids of each layout set by
 * KeyGroupInputLayout. Attach binds the group, sets the change handler, then presets the user's
 * saved default. BuildKey reads the key mode, key file, password and token object in that order.
 * It stops at the first one missing, recording its name for MissingParameter, and otherwise hands
 * all of them to MakePassword.
 */
#include "cvhub/dialogs/key_group_controls.h"

#include <QWidget>

#include "widgets/key_input_group.h"
#include "volume/keyinput/key_input_rules.h"
#include "volume/keys/key_build.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub {
namespace {

class KeyGroupControls : public KeySourceControls {
public:
    // group_ keeps the address of layout_ from Attach on, so the layout lives exactly as long as
    // the group.
    explicit KeyGroupControls(KeyGroupLayout which) : which_(which), layout_(KeyGroupInputLayout(which)) {}

    void Attach(QWidget* dialog, std::function<void()> changed) override {
        group_.Init(dialog, &layout_, nullptr);
        group_.SetChangeHandler(std::move(changed));
        PresetSavedDefault();
    }

    bool Complete() const override { return volume::SourcesComplete(group_.GetKeyMode(true), group_.Fill()); }

    bool BuildKey(volume::CSecureMemory& key, uint32_t& length) override {
        // Reset first so that a later success or a failure inside MakePassword leaves
        // MissingParameter null.
        missing_ = nullptr;
        // Only the new key speaks to the user; a current key is read as typed.
        const bool creating = which_ == KeyGroupLayout::kNewKey;
        // The flag is true for every layout except the new key.
        const uint32_t mode = group_.GetKeyMode(!creating);
        if (mode == 0) return Missing("key mode");
        // Read only when the mode includes a key file; an empty name then counts as missing.
        const std::string keyFile = (mode & volume::kKeyModeKeyFile) != 0 ? group_.GetKeyFileName() : std::string();
        if ((mode & volume::kKeyModeKeyFile) != 0 && keyFile.empty()) return Missing("key file name");
        volume::CSecureMemory password(volume::PasswordBufferSize(layout_));
        // A buffer whose data is null counts as a missing password, like a failed read.
        if (password.data() == nullptr || !group_.GetPassword(password, !creating)) return Missing("password");
        std::string object;
        if ((mode & volume::kKeyModeTokenObject) != 0 && !group_.GetSelectedObject(object)) {
            return Missing("key object name");
        }
        // Empty object and key file names go to MakePassword as null pointers.
        return volume::MakePassword(mode, key.bytes(), &length, static_cast<const char*>(password.data()),
                                    object.empty() ? nullptr : object.c_str(),
                                    keyFile.empty() ? nullptr : keyFile.c_str(), creating, nullptr);
    }

    const char* MissingParameter() const override { return missing_; }

    void FocusPassword() override { group_.FocusPassword(); }
    void WipePasswords() override { group_.WipePasswords(); }

private:
    bool Missing(const char* parameter) {
        missing_ = parameter;
        return false;
    }

    // The user's saved default key sources: the backup key page takes the
    // whole record, the key change and re-encryption groups its source flags
    // and key file.
    void PresetSavedDefault() {
        volume::KeyModeSetting saved;
        if (!saved.LoadDefault()) return;
        // Rebuilding from the flags and key file alone drops the rest of the saved record for
        // these groups.
        if (which_ != KeyGroupLayout::kBackup) {
            const std::string keyFile = saved.KeyFilePath();
            saved.Build(saved.Flags(), nullptr, keyFile.empty() ? nullptr : keyFile.c_str());
        }
        group_.LoadKeyMode(&saved);
    }

    KeyGroupLayout which_;
    volume::KeyInputLayout layout_;
    volume::CKeyInputGroup group_;
    const char* missing_ = nullptr;
};

}  // namespace

volume::KeyInputLayout KeyGroupInputLayout(KeyGroupLayout which) {
    volume::KeyInputLayout layout;
    switch (which) {
        case KeyGroupLayout::kBackup:
        // The re-encryption dialog shares the backup key page's ids.
        case KeyGroupLayout::kRecrypt: layout = volume::SourceControls(1149, 1150, 1174, 1175, 1170, 1171, 1154); break;
        case KeyGroupLayout::kOldKey: layout = volume::SourceControls(1182, 1183, 1185, 1175, 1186, 1187, 1188); break;
        case KeyGroupLayout::kNewKey:
            layout = volume::SourceControls(1189, 1190, 1194, 1174, 1195, 1196, 1197);
            // Only the new key has a confirmation edit.
            layout.confirmationLabel = 1191;
            layout.confirmationEdit = 1192;
            layout.hasConfirmation = true;
            break;
    }
    // Applied after the switch, so every layout starts with the password chosen.
    layout.passwordChosen = true;
    layout.typeLetter = 'I';
    return layout;
}

std::unique_ptr<KeySourceControls> MakeKeyGroupControls(KeyGroupLayout layout) {
    return std::make_unique<KeyGroupControls>(layout);
}

}  // namespace cv::hub

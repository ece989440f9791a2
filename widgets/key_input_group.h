#pragma once
// CKeyInputGroup: the key-source controls of a key dialog, bound by their ids
// in the dialog's template (volume/keyinput/key_input_layout.h): the password
// choice with its edit (and confirmation), the token-object choice with the
// list of objects on the token, the key-file choice with its edit and browse
// button, and an optional extra check box. The group listens to its own
// controls and keeps their enabling rules; the dialog reads the choice,
// the password and the key mode record from it.
//
// Password edits keep no undo history and give nothing away (no context
// menu, copy, cut or drag); their text is read straight into locked memory
// and overwritten in the edits when the group ends.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "volume/keyinput/key_input_layout.h"
#include "volume/keyinput/key_input_rules.h"
#include "volume/keyinput/key_source_reader.h"

class QAbstractButton;
class QComboBox;
class QLineEdit;

namespace cv::volume {

class CKeyInputGroup : public KeySourceReader {
public:
    CKeyInputGroup() = default;
    ~CKeyInputGroup() override;
    CKeyInputGroup(const CKeyInputGroup&) = delete;
    CKeyInputGroup& operator=(const CKeyInputGroup&) = delete;

    // Binds the controls of the layout in the dialog (controls the dialog
    // lacks are left out), sets the password limit, the initial choice and
    // the extra check box, and applies the rules once.
    void Init(QWidget* dialog, const KeyInputLayout* layout, const KeyInputExtra* extra);
    // A command of the control with the id: the extra check box toggles its
    // controls, the browse button asks for a key file, any other command
    // re-applies the rules (a ticked token choice fills the object list).
    // The group's own controls send their commands themselves.
    void OnCommand(int id);
    // Called after every command of the group and every change of its edits
    // and list, for the dialog's own rules.
    void SetChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

    // KeyModeFlags of the ticked choices; with none ticked and the extra box
    // off, unless quiet, the error "STR_CHOOSE_KEYMODE".
    uint32_t GetKeyMode(bool quiet) const override;
    // The password into `buffer` (allocated by the caller, at least
    // PasswordBufferSize(layout) bytes), UTF-8 and NUL-terminated; empty when
    // the password is not chosen. Unless quiet, a password that is the only
    // source needs 8 characters ("STR_SHORT_PASSWORD"), and one beside other
    // sources must not be empty (no message); a confirmation must match
    // ("STR_PASS_NOT_CONFIRMED" unless quiet). False, with the buffer wiped,
    // on a refusal or without a password edit.
    bool GetPassword(CSecureMemory& buffer, bool quiet) const override;
    // The selected object's full name (the type letter in front); false when
    // nothing is selected.
    bool GetSelectedObject(std::string& name) const override;
    std::string GetKeyFileName() const override;
    // What each chosen source holds, for the dialogs' button rules.
    KeyInputFill Fill() const;

    // Ticks the choices of KeyModeFlags (the token only with a configured
    // device) and re-applies the rules.
    void SetKeyMode(uint32_t flags);
    // Applies a saved key mode record (none: no source): its choices, its key
    // file, and with a configured device its token object when that is of
    // the group's type, selected in the list.
    void LoadKeyMode(const KeyModeSetting* record);
    // Builds the record of the current choice with the full object name.
    void SaveKeyMode(KeyModeSetting* setting) const override;
    // Lists the objects of the one token present, once per dialog.
    void FillObjectList();
    // Lists them again (the token's objects changed), keeping the selected
    // object when it is still there; with the token not chosen, when it is.
    void RefillObjectList();
    void FocusPassword() const override;
    // Overwrites and empties the password edits; the dialog calls it when it
    // ends (the group does it too when it ends first).
    void WipePasswords();

    bool TokenConfigured() const { return tokenConfigured_; }
    bool ExtraChecked() const { return extraState_; }
    const std::string& ExtraText() const { return extraText_; }

private:
    KeyInputChecks Checks() const;
    void ApplyRules();
    void Connect();
    void BrowseForKeyFile();
    void Changed() const;

    QPointer<QWidget> dialog_;
    // Receives the controls' signals: none reaches the group once it is gone.
    std::unique_ptr<QObject> receiver_ = std::make_unique<QObject>();
    KeyInputLayout layout_;
    KeyInputExtra extra_;
    bool tokenConfigured_ = false;
    bool extraState_ = false;
    std::string extraText_;  // at most 257 characters
    bool listFilled_ = false;
    bool applying_ = false;  // the rules are being applied: the controls' own signals are echoes

    QAbstractButton* passwordRadio_ = nullptr;
    QPointer<QLineEdit> passwordEdit_;
    QWidget* confirmationLabel_ = nullptr;
    QPointer<QLineEdit> confirmationEdit_;
    QAbstractButton* tokenRadio_ = nullptr;
    QComboBox* objectList_ = nullptr;
    QAbstractButton* keyFileRadio_ = nullptr;
    QLineEdit* keyFileEdit_ = nullptr;
    QAbstractButton* browseButton_ = nullptr;
    QAbstractButton* extraCheck_ = nullptr;
    QLineEdit* extraEdit_ = nullptr;
    QWidget* extraFurther_ = nullptr;

    std::function<void()> changed_;
};

}  // namespace cv::volume

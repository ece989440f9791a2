/*
 * Binds a key dialog's source controls by id, keeps their enabling in step with the ticked
 * choices, and hands the chosen key sources to the dialog. Init copies the layout, looks the
 * controls up, and sets their starting state with applying_ raised so that no change is reported.
 * It then connects their signals through receiver_ and applies the rules once. Each toggle, click
 * or edit leads to OnCommand or Changed, which re-apply KeyInputRules and call the dialog's change
 * handler. The token object list is read from the device once, when the rules or a loaded record
 * first need it, and read again only through RefillObjectList. Password text goes from the edits
 * into caller-owned CSecureMemory and is judged there against its confirmation and JudgePassword.
 */
#include "widgets/key_input_group.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <cstring>

#include "platform/dialogs/dialog_template.h"
#include "platform/dialogs/secret_text.h"
#include "widgets/file_dialogs.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keyinput/key_objects.h"
#include "volume/keys/key_device.h"
#include "volume/keys/secure_memory.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::volume {
namespace {

// Longest extra text kept. Init cuts the initial text to this many bytes, and the edit's signal
// cuts typed text to this many UTF-16 units; the test expects 300 initial characters to become
// 257.
constexpr int kExtraTextLimit = 257;

template <typename Control>
Control* Find(QWidget* dialog, int id) {
    // Id 0 means the layout has no such control. Otherwise the cast yields null for a control of
    // another class, so each control member may be null, and the helpers below check for that.
    return id != 0 ? qobject_cast<Control*>(dialogs::ControlById(dialog, id)) : nullptr;
}

void Enable(QWidget* control, bool enabled) {
    if (control != nullptr) control->setEnabled(enabled);
}

void Check(QAbstractButton* button, bool checked) {
    if (button != nullptr) button->setChecked(checked);
}

bool Checked(const QAbstractButton* button) { return button != nullptr && button->isChecked(); }

// Characters as the user counts them: code points, a surrogate pair one.
int Characters(QStringView text) {
    int count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Only a low surrogate that directly follows a high one is skipped. For example, "Ab"
        // followed by one surrogate pair is four UTF-16 units but counts as three characters.
        if (!(text[i].isLowSurrogate() && i > 0 && text[i - 1].isHighSurrogate())) ++count;
    }
    return count;
}

void ShowTextError(const char* key) { ShowErrorMessage(ProgramTextMap().Get(key)); }

}  // namespace

// Wipes the password edits when the group ends before its dialog. receiver_ is destroyed with the
// group, and destroying a QObject drops every connection whose lambda captured this.
CKeyInputGroup::~CKeyInputGroup() { WipePasswords(); }

void CKeyInputGroup::WipePasswords() {
    // Null where the edits went with their dialog already.
    dialogs::WipeSecretEdit(passwordEdit_);
    dialogs::WipeSecretEdit(confirmationEdit_);
}

void CKeyInputGroup::Init(QWidget* dialog, const KeyInputLayout* layout, const KeyInputExtra* extra) {
    dialog_ = dialog;
    // Copies are kept, so the caller's layout and extra may be temporaries; a null pointer gives a
    // value-initialised struct instead.
    layout_ = layout != nullptr ? *layout : KeyInputLayout{};
    extra_ = extra != nullptr ? *extra : KeyInputExtra{};
    // Only asks whether a token device is configured, with both out-arguments null. Without a
    // device the token choice stays disabled and unticked, and no token operation runs.
    tokenConfigured_ = QueryKeyDevice(nullptr, nullptr);
    listFilled_ = false;
    // Raised while the controls are set below, so Changed() reports nothing during set-up. The
    // signals are connected only after set-up in any case.
    applying_ = true;

    passwordRadio_ = Find<QAbstractButton>(dialog, layout_.passwordRadio);
    // The password and confirmation edits are bound only when the layout says they exist, even if
    // the dialog has controls with those ids.
    passwordEdit_ = layout_.hasPasswordEdit ? Find<QLineEdit>(dialog, layout_.passwordEdit) : nullptr;
    confirmationLabel_ = layout_.hasConfirmation ? Find<QWidget>(dialog, layout_.confirmationLabel) : nullptr;
    confirmationEdit_ = layout_.hasConfirmation ? Find<QLineEdit>(dialog, layout_.confirmationEdit) : nullptr;
    tokenRadio_ = Find<QAbstractButton>(dialog, layout_.tokenRadio);
    objectList_ = Find<QComboBox>(dialog, layout_.objectList);
    keyFileRadio_ = Find<QAbstractButton>(dialog, layout_.keyFileRadio);
    keyFileEdit_ = Find<QLineEdit>(dialog, layout_.keyFileEdit);
    browseButton_ = Find<QAbstractButton>(dialog, layout_.browseButton);
    extraCheck_ = Find<QAbstractButton>(dialog, extra_.checkBox);
    extraEdit_ = Find<QLineEdit>(dialog, extra_.edit);
    extraFurther_ = Find<QWidget>(dialog, extra_.further);

    // .data() unwraps each QPointer so both edits fit one initializer list. PasswordLimit gives
    // 127 for the default layout and 64 with shortPassword, as the test checks.
    for (QLineEdit* edit : {passwordEdit_.data(), confirmationEdit_.data()}) {
        if (edit == nullptr) continue;
        dialogs::ProtectSecretEdit(edit);
        edit->setMaxLength(PasswordLimit(layout_));
    }
    // The starting enabling follows the layout's flags directly; ApplyRules at the end of Init
    // then recomputes it from the boxes that are actually ticked.
    Check(passwordRadio_, layout_.passwordChosen);
    if (passwordEdit_ != nullptr) {
        Enable(passwordEdit_, layout_.passwordChosen);
        if (layout_.passwordChosen) passwordEdit_->setFocus();
    }
    Enable(confirmationLabel_, layout_.passwordChosen);
    Enable(confirmationEdit_, layout_.passwordChosen);
    // Ticked only with a configured device, so a layout's tokenChosen cannot leave an unusable
    // choice ticked.
    Check(tokenRadio_, tokenConfigured_ && layout_.tokenChosen);
    Enable(tokenRadio_, tokenConfigured_);
    Enable(objectList_, tokenConfigured_);
    Check(keyFileRadio_, layout_.keyFileChosen);
    Enable(keyFileEdit_, layout_.keyFileChosen);
    Enable(browseButton_, layout_.keyFileChosen);
    // An empty path leaves whatever text the edit already holds.
    if (layout_.keyFileChosen && keyFileEdit_ != nullptr && !layout_.keyFilePath.empty()) {
        keyFileEdit_->setText(QString::fromStdString(layout_.keyFilePath));
    }
    extraState_ = extra_.initialState;
    extraText_ = extra_.initialText.substr(0, kExtraTextLimit);
    Check(extraCheck_, extraState_);
    if (extraEdit_ != nullptr) extraEdit_->setText(QString::fromStdString(extraText_));
    Enable(extraEdit_, extraState_);
    Enable(extraFurther_, extraState_);
    applying_ = false;

    // Connect comes after set-up, so none of the setChecked calls above reach OnCommand.
    // ApplyRules then settles the enabling, and it fills the object list if the token choice is
    // ticked.
    Connect();
    ApplyRules();
}

void CKeyInputGroup::Connect() {
    // The toggles of the three choices and of the extra box are routed by the control's id to
    // OnCommand, the same path a dialog's forwarded command takes.
    for (QAbstractButton* button : {passwordRadio_, tokenRadio_, keyFileRadio_, extraCheck_}) {
        if (button == nullptr) continue;
        const int id = dialogs::WidgetId(button);
        // Using receiver_ as the context ties each connection to the group's lifetime. applying_
        // drops the echoes of SetKeyMode's own setChecked calls.
        QObject::connect(button, &QAbstractButton::toggled, receiver_.get(), [this, id] {
            if (!applying_) OnCommand(id);
        });
    }
    if (browseButton_ != nullptr) {
        const int id = dialogs::WidgetId(browseButton_);
        // The browse button reacts to clicks rather than toggles; the group never clicks it
        // itself, so the click needs no applying_ gate.
        QObject::connect(browseButton_, &QAbstractButton::clicked, receiver_.get(), [this, id] { OnCommand(id); });
    }
    for (QLineEdit* edit : {passwordEdit_.data(), confirmationEdit_.data(), keyFileEdit_}) {
        // Typing in these edits changes no enabling; it only tells the dialog.
        if (edit != nullptr) QObject::connect(edit, &QLineEdit::textChanged, receiver_.get(), [this] { Changed(); });
    }
    if (extraEdit_ != nullptr) {
        // The typed extra text is stored, cut to the limit in UTF-16 units, before the dialog
        // hears of the change.
        QObject::connect(extraEdit_, &QLineEdit::textChanged, receiver_.get(), [this](const QString& text) {
            extraText_ = text.left(kExtraTextLimit).toStdString();
            Changed();
        });
    }
    if (objectList_ != nullptr) {
        QObject::connect(objectList_, &QComboBox::currentIndexChanged, receiver_.get(), [this] { Changed(); });
    }
}

void CKeyInputGroup::OnCommand(int id) {
    // Returns at once once the dialog is gone, since dialog_ is a QPointer. Any id other than the
    // extra box or the browse button, including ids the group does not own, re-applies the rules.
    // Every handled command ends in Changed().
    if (dialog_ == nullptr) return;
    if (extraCheck_ != nullptr && id == extra_.checkBox) {
        // The extra box's state is read from its control and only switches its own two controls;
        // it changes none of the source rules.
        extraState_ = extraCheck_->isChecked();
        Enable(extraEdit_, extraState_);
        Enable(extraFurther_, extraState_);
    } else if (browseButton_ != nullptr && id == layout_.browseButton) {
        BrowseForKeyFile();
    } else {
        ApplyRules();
    }
    Changed();
}

KeyInputChecks CKeyInputGroup::Checks() const {
    return KeyInputChecks{Checked(passwordRadio_), Checked(tokenRadio_), Checked(keyFileRadio_), extraState_};
}

void CKeyInputGroup::ApplyRules() {
    const KeyInputChecks checks = Checks();
    // Enabling is computed by KeyInputRules from the ticked boxes and the device state. The browse
    // button shares the key-file edit's flag, and the label shares the confirmation's flag.
    const KeyInputEnabling enabling = KeyInputRules(checks, tokenConfigured_);
    Enable(passwordEdit_, enabling.passwordEdit);
    Enable(confirmationLabel_, enabling.confirmation);
    Enable(confirmationEdit_, enabling.confirmation);
    Enable(tokenRadio_, enabling.tokenRadio);
    Enable(objectList_, enabling.objectList);
    Enable(keyFileEdit_, enabling.keyFileEdit);
    Enable(browseButton_, enabling.keyFileEdit);
    // Reaching here with the token ticked reads the token objects. FillObjectList does this only
    // the first time, until RefillObjectList resets its flag.
    if (checks.token) FillObjectList();
}

void CKeyInputGroup::Changed() const {
    // Stays silent without a handler and while applying_ is raised; SetKeyMode reports once itself
    // after lowering the flag.
    if (changed_ && !applying_) changed_();
}

void CKeyInputGroup::BrowseForKeyFile() {
    // Starts in the last key folder, filtered by the program's key-file filter text, with kcp as
    // the default suffix. A cancelled dialog leaves the edit unchanged.
    OpenFileRequest request;
    request.owner = dialog_;
    request.folder = QString::fromStdString(GetLastKeyDir());
    request.filter = QString::fromUtf8(ProgramTextMap().Get("STR_ELKEY_FILTER_STRING"));
    request.defaultSuffix = QStringLiteral("kcp");
    QString chosen;
    if (GetOpenFileNameNoHistory(request, chosen) && keyFileEdit_ != nullptr) keyFileEdit_->setText(chosen);
}

uint32_t CKeyInputGroup::GetKeyMode(bool quiet) const {
    const KeyInputChecks checks = Checks();
    const uint32_t mode = KeyModeOf(checks);
    // Ticking no source is an error only while the extra box is off. With the box on, mode 0 is
    // returned silently, as the test shows.
    if (mode == 0 && !checks.extra && !quiet) ShowTextError("STR_CHOOSE_KEYMODE");
    return mode;
}

bool CKeyInputGroup::GetPassword(CSecureMemory& buffer, bool quiet) const {
    // Zeroed first, so every return leaves no stale bytes. A true result with no password chosen
    // therefore yields an empty NUL-terminated string.
    if (buffer.data() != nullptr) std::memset(buffer.data(), 0, buffer.size());
    if (passwordEdit_ == nullptr || buffer.size() == 0) return false;
    if (!Checked(passwordRadio_)) return true;
    // The text is written into the caller's buffer, and the same QString gives the character count
    // below.
    const auto field = std::span(static_cast<char*>(buffer.data()), buffer.size());
    const QString text = passwordEdit_->text();
    dialogs::CopyToField(text, field);
    bool differs = false;
    if (confirmationEdit_ != nullptr) {
        // The confirmation goes into a second buffer of the same size, so the two compare byte for
        // byte over the whole buffer, zero tails included. A failed allocation wipes the password
        // and refuses.
        CSecureMemory confirmation(buffer.size());
        if (confirmation.data() == nullptr) {
            std::memset(buffer.data(), 0, buffer.size());
            return false;
        }
        dialogs::CopyToField(confirmationEdit_->text(),
                             std::span(static_cast<char*>(confirmation.data()), confirmation.size()));
        differs = std::memcmp(confirmation.data(), buffer.data(), buffer.size()) != 0;
    }
    // The mode is read quietly so that a missing choice raises no second box. The length is in
    // characters, not bytes. In the test, seven characters alone are refused, seven beside a key
    // file are accepted, and an empty password beside a key file is refused without a message.
    const PasswordVerdict verdict = JudgePassword(GetKeyMode(true), Characters(text), quiet, differs);
    if (verdict == PasswordVerdict::kAccepted) return true;
    // Any refusal wipes the buffer; the edits keep their text so the user can correct it.
    std::memset(buffer.data(), 0, buffer.size());
    if (verdict == PasswordVerdict::kTooShort) {
        ShowTextError("STR_SHORT_PASSWORD");
        passwordEdit_->setFocus();
    } else if (verdict == PasswordVerdict::kNotConfirmed) {
        if (!quiet) ShowTextError("STR_PASS_NOT_CONFIRMED");
        confirmationEdit_->setFocus();
    }
    return false;
}

bool CKeyInputGroup::GetSelectedObject(std::string& name) const {
    // An empty list or no selection gives false. The item's data is the full name with its type
    // letter, while its shown text lacks the letter.
    if (objectList_ == nullptr || objectList_->currentIndex() < 0) return false;
    name = objectList_->currentData().toString().toStdString();
    return !name.empty();
}

std::string CKeyInputGroup::GetKeyFileName() const {
    return keyFileEdit_ != nullptr ? keyFileEdit_->text().toStdString() : std::string();
}

KeyInputFill CKeyInputGroup::Fill() const {
    std::string object;
    // Reports what each source holds whether or not it is ticked; callers combine this with the
    // key mode, as SourcesComplete does in the tests.
    return KeyInputFill{passwordEdit_ != nullptr && !passwordEdit_->text().isEmpty(), GetSelectedObject(object),
                        keyFileEdit_ != nullptr && !keyFileEdit_->text().isEmpty()};
}

void CKeyInputGroup::SetKeyMode(uint32_t flags) {
    // ChecksOf drops the token choice without a configured device and passes the extra state
    // through unchanged.
    const KeyInputChecks checks = ChecksOf(flags, tokenConfigured_, extraState_);
    // The setChecked calls run with applying_ raised, so their toggles are not handled one by one;
    // the rules and a single change report follow.
    applying_ = true;
    Check(passwordRadio_, checks.password);
    Check(tokenRadio_, checks.token);
    Check(keyFileRadio_, checks.keyFile);
    applying_ = false;
    ApplyRules();
    Changed();
}

void CKeyInputGroup::LoadKeyMode(const KeyModeSetting* record) {
    // A null record gives flags 0, which unticks every choice.
    const uint32_t flags = record != nullptr ? record->Flags() : 0;
    SetKeyMode(flags);
    if (record == nullptr) return;
    if ((flags & kKeyModeKeyFile) != 0 && keyFileEdit_ != nullptr) {
        keyFileEdit_->setText(QString::fromStdString(record->KeyFilePath()));
    }
    const std::string object = record->ObjectName();
    // The object is selected only when a device is configured, the record has the token flag and
    // the name carries the group's type letter. In every other case the list is left as it is.
    if (!tokenConfigured_ || (flags & kKeyModeTokenObject) == 0 || !ShownObjectName(object, layout_.typeLetter)) {
        return;
    }
    // Fills the list unless the rules in SetKeyMode already did; FillObjectList returns early once
    // filled.
    FillObjectList();
    if (objectList_ == nullptr) return;
    // An object the token no longer has leaves the first one selected.
    const int index = objectList_->findData(QString::fromStdString(object));
    if (index >= 0) objectList_->setCurrentIndex(index);
}

void CKeyInputGroup::SaveKeyMode(KeyModeSetting* setting) const {
    if (setting == nullptr) return;
    const uint32_t flags = GetKeyMode(false);
    std::string object;
    if ((flags & kKeyModeTokenObject) != 0) GetSelectedObject(object);
    const std::string keyFile = (flags & kKeyModeKeyFile) != 0 ? GetKeyFileName() : std::string();
    // Empty names are passed as null, so the record stores no object or key file for a source that
    // is not chosen.
    setting->Build(flags, object.empty() ? nullptr : object.c_str(), keyFile.empty() ? nullptr : keyFile.c_str());
}

void CKeyInputGroup::FillObjectList() {
    if (objectList_ == nullptr || listFilled_) return;
    // Set before the read, so a failed or empty read is not retried on each toggle; only
    // RefillObjectList clears the flag.
    listFilled_ = true;
    const auto objects = ReadTokenObjects(dialog_);
    // An empty result leaves the list empty; the group shows no message of its own.
    if (!objects) return;
    // Items show the name without its type letter and keep the full name as data. With letter 'P',
    // the test's objects Pabcdef, Iwork and Pxyz list as "abcdef" and "xyz".
    for (const ListedObject& object : ListedObjects(*objects, layout_.typeLetter)) {
        objectList_->addItem(QString::fromStdString(object.shown), QString::fromStdString(object.full));
    }
    // The first object is selected so that GetSelectedObject has a name right after filling.
    if (objectList_->count() > 0) objectList_->setCurrentIndex(0);
}

void CKeyInputGroup::RefillObjectList() {
    if (objectList_ == nullptr) return;
    // The selection is remembered by its full name before clear() drops the items.
    const QString selected = objectList_->currentData().toString();
    objectList_->clear();
    listFilled_ = false;
    // With the token unticked, the list stays empty and unfilled, so the next tick reads the
    // objects as they are then.
    if (!Checked(tokenRadio_)) return;
    FillObjectList();
    // If the remembered name is gone, the first item that FillObjectList selected stays current.
    if (const int index = objectList_->findData(selected); index >= 0) objectList_->setCurrentIndex(index);
}

void CKeyInputGroup::FocusPassword() const {
    // Focus goes only to an enabled edit, so it never lands on a password edit the rules have
    // turned off.
    if (passwordEdit_ != nullptr && passwordEdit_->isEnabled()) passwordEdit_->setFocus();
}

}  // namespace cv::volume

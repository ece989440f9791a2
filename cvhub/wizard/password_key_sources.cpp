/*
 * Key-source controls built from the page's plain Qt widgets instead of the key-input group. The
 * password and key file boxes are independent checkable buttons, the token choice is disabled, and
 * the saved default key mode presets the boxes and the key file path. GetKeyMode combines the
 * checked boxes into flags. GetPassword checks the password against its confirmation and minimum
 * length before copying it into the caller's buffer. The destructor clears both password edits.
 */
#include "cvhub/wizard/password_key_sources.h"

#include <QAbstractButton>
#include <QLineEdit>

#include <cstring>

#include <openssl/crypto.h>

#include "platform/dialogs/dialog_template.h"
#include "volume/gui/file_dialogs.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"

namespace cv::hub {
namespace {

// Control ids on the form, found through dialogs::ControlById; every helper below tolerates a
// missing control.
constexpr int kPasswordRadio = 1106;
constexpr int kPasswordEdit = 1107;
constexpr int kConfirmEdit = 1109;
constexpr int kTokenRadio = 1110;
constexpr int kTokenList = 1173;
constexpr int kKeyFileRadio = 1111;
constexpr int kKeyFileEdit = 1112;
constexpr int kKeyFileBrowse = 1113;
// A password that is the only key has at least this many characters.
constexpr int kMinimumLonePassword = 8;

void ShowText(const char* key) { volume::ShowErrorMessage(volume::ProgramTextMap().Get(key)); }

class PasswordKeySources : public KeySourceControls {
public:
    explicit PasswordKeySources(QWidget* form) : form_(form) {
        for (int id : {kPasswordRadio, kTokenRadio, kKeyFileRadio}) {
            // The boxes are not auto-exclusive, so several sources can be checked together, as the
            // key mode flags allow.
            if (auto* radio = Button(id)) radio->setCheckable(true), radio->setAutoExclusive(false);
        }
        // Electronic keys are not offered: their box and list are disabled, and GetSelectedObject
        // always refuses.
        for (int id : {kTokenRadio, kTokenList}) {
            if (QWidget* control = dialogs::ControlById(form_, id)) control->setEnabled(false);
        }
        for (int id : {kPasswordEdit, kConfirmEdit}) {
            if (auto* edit = Edit(id)) edit->setEchoMode(QLineEdit::Password);
        }
        volume::KeyModeSetting saved;
        // Without a saved default, only the password box is checked.
        const uint32_t flags = saved.LoadDefault() ? saved.Flags() : volume::kKeyModePassword;
        if (auto* radio = Button(kPasswordRadio)) radio->setChecked((flags & volume::kKeyModePassword) != 0);
        if (auto* radio = Button(kKeyFileRadio)) radio->setChecked((flags & volume::kKeyModeKeyFile) != 0);
        // The saved path is filled in whenever the setting is not empty, whether or not the key
        // file box is checked.
        if (auto* edit = Edit(kKeyFileEdit); edit != nullptr && !saved.empty()) {
            edit->setText(QString::fromStdString(saved.KeyFilePath()));
        }
        if (auto* browse = Button(kKeyFileBrowse)) {
            // A chosen file replaces the key file edit's text; cancelling the dialog leaves it as
            // it was.
            QObject::connect(browse, &QAbstractButton::clicked, form_, [this] {
                volume::OpenFileRequest request;
                request.owner = form_;
                QString chosen;
                if (auto* edit = Edit(kKeyFileEdit); edit != nullptr && volume::GetOpenFileNameNoHistory(request, chosen)) {
                    edit->setText(chosen);
                }
            });
        }
    }
    ~PasswordKeySources() override {
        // Clearing the edits removes the typed password from the widgets when the sources go away.
        for (int id : {kPasswordEdit, kConfirmEdit}) {
            if (auto* edit = Edit(id)) edit->clear();
        }
    }

    uint32_t GetKeyMode(bool quiet) override {
        // Only the password and key file flags can be set here.
        const uint32_t flags = (Checked(kPasswordRadio) ? volume::kKeyModePassword : 0u) |
                               (Checked(kKeyFileRadio) ? volume::kKeyModeKeyFile : 0u);
        // The quiet form is what GetPassword uses to learn whether the password is the only key.
        if (flags == 0 && !quiet) ShowText("STR_CHOOSE_KEYMODE");
        return flags;
    }

    bool GetPassword(char* buffer, uint32_t size, bool quiet) override {
        std::memset(buffer, 0, size);
        // With the password box unchecked, the buffer stays zeroed and the call succeeds, as
        // KeyPageNext expects.
        if (!Checked(kPasswordRadio)) return true;
        QByteArray password = Text(kPasswordEdit).toUtf8();
        QByteArray confirm = Text(kConfirmEdit).toUtf8();
        // The copies are wiped whatever the answer.
        const auto wipe = [&] {
            OPENSSL_cleanse(password.data(), size_t(password.size()));
            OPENSSL_cleanse(confirm.data(), size_t(confirm.size()));
        };
        const char* refusal = nullptr;
        // A mismatch is reported as unconfirmed before any length is checked.
        if (password != confirm) {
            refusal = "STR_PASS_NOT_CONFIRMED";
        } else if (password.isEmpty() || uint32_t(password.size()) >= size ||
                   (GetKeyMode(true) == volume::kKeyModePassword && password.size() < kMinimumLonePassword)) {
            refusal = "STR_SHORT_PASSWORD";
        }
        // The password is copied only when accepted. The buffer was zeroed first and the password
        // is shorter than size, so a terminator remains.
        if (refusal == nullptr) std::memcpy(buffer, password.constData(), size_t(password.size()));
        wipe();
        // The box is shown only after both copies have been wiped.
        if (refusal != nullptr && !quiet) ShowText(refusal);
        return refusal == nullptr;
    }

    bool GetSelectedObject(std::string&) override { return false; }
    std::string GetKeyFileName() override { return Text(kKeyFileEdit).toStdString(); }

private:
    // Each helper looks the control up anew and casts it. A missing control, or one of another
    // type, gives null, false or an empty text.
    QAbstractButton* Button(int id) const { return qobject_cast<QAbstractButton*>(dialogs::ControlById(form_, id)); }
    QLineEdit* Edit(int id) const { return qobject_cast<QLineEdit*>(dialogs::ControlById(form_, id)); }
    bool Checked(int id) const {
        auto* button = Button(id);
        return button != nullptr && button->isChecked();
    }
    QString Text(int id) const {
        auto* edit = Edit(id);
        return edit != nullptr ? edit->text() : QString();
    }

    QWidget* form_;
};

}  // namespace

std::unique_ptr<KeySourceControls> MakePasswordKeySources(QWidget* form) {
    return std::make_unique<PasswordKeySources>(form);
}

}  // namespace cv::hub

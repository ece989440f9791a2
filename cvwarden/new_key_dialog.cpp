/*
 * Binds dialog 105 to NewKey. Create checks that every control is present, sets the defaults and
 * connects the signals. Request reads the controls into a NewKeyRequest, and ApplyRules passes
 * that request to NewKey::Enabling and mirrors the result onto the widgets after each radio
 * change. OK asks NewKey to make the key and closes the dialog only on success. The partition
 * settings button runs dialog 106 on the same NewKey, so its choices reach Create.
 */
#include "cvwarden/new_key_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "cvwarden/key_file_chooser.h"
#include "cvwarden/key_manager.h"
#include "cvwarden/partition_settings_dialog.h"
#include "cvwarden/warden_dialogs.h"
#include "cvwarden/warden_texts.h"
#include "widgets/help_viewer.h"

namespace cvwarden {
namespace {

constexpr int kTemplate = 105;
enum Control {
    kHelp = 9,
    kBrowse = 1035,
    kPartition = 1037,
    kPath = 1042,
    kName = 1043,
    kToken = 1050,
    kPin = 1051,
    kFile = 1052,
    kImage = 1053,
    kPartitionSettings = 1055,
    kNoCiphers = 1062,
};
constexpr const char* kHelpTopic = "6.4.html";

}  // namespace

NewKeyDialog::NewKeyDialog(NewKey& logic) : logic_(logic) {}

NewKeyDialog::~NewKeyDialog() = default;

bool NewKeyDialog::Create(QWidget* parent) {
    dialog_ = LoadWardenDialog(kTemplate, parent);
    if (dialog_ == nullptr) return false;
    QDialog* dialog = dialog_.get();
    // All controls are looked up before any is touched, so the code below can use ControlOf's
    // result without checks; a missing control fails Create. Buttons 1 and 2 are OK and Cancel.
    for (const int id : {int(kToken), int(kFile), int(kImage), int(kPartition)}) {
        if (ControlOf<QRadioButton>(dialog, id) == nullptr) return false;
    }
    for (const int id : {int(kBrowse), int(kPartitionSettings), int(kHelp), 1, 2}) {
        if (ControlOf<QPushButton>(dialog, id) == nullptr) return false;
    }
    if (ControlOf<QLineEdit>(dialog, kName) == nullptr || ControlOf<QLineEdit>(dialog, kPath) == nullptr ||
        ControlOf<QCheckBox>(dialog, kPin) == nullptr || ControlOf<QLabel>(dialog, kNoCiphers) == nullptr) {
        return false;
    }
    // The defaults are the token target and the image key; ApplyRules below moves the target to
    // the file when no device is open.
    ControlOf<QRadioButton>(dialog, kToken)->setChecked(true);
    ControlOf<QRadioButton>(dialog, kImage)->setChecked(true);
    ControlOf<QLineEdit>(dialog, kName)->setMaxLength(int(kMaxObjectName));
    auto* noCiphers = ControlOf<QLabel>(dialog, kNoCiphers);
    noCiphers->setText(QString::fromStdString(WardenText(kTextNoCiphers)));
    // The line shows only when no cipher is offered; Enabling then keeps OK disabled.
    noCiphers->setVisible(!logic_.HasCiphers());

    // Each toggle, on or off, runs the rules again. The rules depend only on the radio states, so
    // typing a name or path changes nothing.
    for (const int id : {int(kToken), int(kFile), int(kImage), int(kPartition)}) {
        QObject::connect(ControlOf<QRadioButton>(dialog, id), &QRadioButton::toggled, dialog, [this] { ApplyRules(); });
    }
    QObject::connect(ControlOf<QPushButton>(dialog, kBrowse), &QPushButton::clicked, dialog, [dialog] {
        QString chosen;
        if (KeyFiles().ChooseSave(dialog, kTextNewKeyCaption, chosen))
            ControlOf<QLineEdit>(dialog, kPath)->setText(chosen);
    });
    // Dialog 106 edits logic_ directly, so its result is not needed: OK stores the choices there
    // and Cancel leaves the earlier ones.
    QObject::connect(ControlOf<QPushButton>(dialog, kPartitionSettings), &QPushButton::clicked, dialog, [this] {
        PartitionSettingsDialog settings(logic_);
        if (settings.Create(dialog_.get())) settings.Exec();
    });
    QObject::connect(ControlOf<QPushButton>(dialog, kHelp), &QPushButton::clicked, dialog,
                     [dialog] { cv::volume::ShowHtmlHelp(dialog, WardenText(kTextHelpFile), kHelpTopic, 0); });
    QObject::connect(ControlOf<QPushButton>(dialog, 1), &QPushButton::clicked, dialog, [this] { Accept(); });
    QObject::connect(ControlOf<QPushButton>(dialog, 2), &QPushButton::clicked, dialog, &QDialog::reject);
    ApplyRules();
    return true;
}

bool NewKeyDialog::Exec() { return dialog_ != nullptr && dialog_->exec() == QDialog::Accepted; }

NewKeyRequest NewKeyDialog::Request() const {
    QDialog* dialog = dialog_.get();
    NewKeyRequest request;
    request.partition = ControlOf<QRadioButton>(dialog, kPartition)->isChecked();
    request.toToken = ControlOf<QRadioButton>(dialog, kToken)->isChecked();
    request.name = ControlOf<QLineEdit>(dialog, kName)->text().toStdString();
    request.pinProtected = ControlOf<QCheckBox>(dialog, kPin)->isChecked();
    request.path = ControlOf<QLineEdit>(dialog, kPath)->text().toStdString();
    return request;
}

void NewKeyDialog::ApplyRules() {
    QDialog* dialog = dialog_.get();
    const NewKeyEnabling enabling = logic_.Enabling(Request());
    auto* token = ControlOf<QRadioButton>(dialog, kToken);
    // With no open device the token radio would stay checked but disabled, so the file radio takes
    // over while the token's own toggled signal is held back.
    if (!enabling.tokenTarget && token->isChecked()) {
        const QSignalBlocker quiet(token);
        ControlOf<QRadioButton>(dialog, kFile)->setChecked(true);
    }
    token->setEnabled(enabling.tokenTarget);
    ControlOf<QLineEdit>(dialog, kPath)->setEnabled(enabling.file);
    ControlOf<QPushButton>(dialog, kBrowse)->setEnabled(enabling.file);
    ControlOf<QLineEdit>(dialog, kName)->setEnabled(enabling.name);
    auto* pin = ControlOf<QCheckBox>(dialog, kPin);
    // A disabled PIN box is also cleared, so Request never reports PIN protection that the target
    // cannot give.
    if (!enabling.pin) pin->setChecked(false);
    pin->setEnabled(enabling.pin);
    ControlOf<QPushButton>(dialog, kPartitionSettings)->setEnabled(enabling.partitionSettings);
    ControlOf<QPushButton>(dialog, 1)->setEnabled(enabling.ok);
}

void NewKeyDialog::Accept() {
    // On failure Create has already shown any message, and the dialog stays open for another try.
    if (logic_.Create(Request())) dialog_->accept();
}

bool RunNewKeyDialog(QWidget* parent, KeyManager& manager) {
    // The port is passed only when its device is open; otherwise NewKey offers files only. The
    // algorithm lists are read fresh for each dialog.
    NewKey logic(manager.port().IsOpen() ? &manager.port() : nullptr, manager.device(), LoadPartitionAlgorithms());
    NewKeyDialog dialog(logic);
    return dialog.Create(parent) && dialog.Exec();
}

}  // namespace cvwarden

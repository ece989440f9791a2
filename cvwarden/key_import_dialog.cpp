/*
 * Builds and runs the import dialog over a KeyManager. Create loads the template, checks that each
 * control it uses exists, and fills the kind list from the manager's importable kinds, with each
 * letter as item data. It then wires edits, kind changes, browsing and the buttons. KindChanged
 * and UpdateOk keep the name field and OK in step with the kind and the texts. Accept hands path,
 * letter, name and PIN choice to KeyManager::Import and closes the dialog only when that write
 * succeeds.
 */
#include "cvwarden/key_import_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "cvwarden/key_file_chooser.h"
#include "cvwarden/warden_dialogs.h"
#include "cvwarden/warden_texts.h"

namespace cvwarden {
namespace {

constexpr int kTemplate = 104;
enum Control {
    kPin = 1031,
    kBrowse = 1035,
    kPath = 1042,
    kName = 1043,
    kKind = 1070,
};
constexpr const char* kSignOnName = "SingleSignOn";

}  // namespace

KeyImportDialog::KeyImportDialog(KeyManager& manager) : manager_(manager) {}

KeyImportDialog::~KeyImportDialog() = default;

bool KeyImportDialog::Create(QWidget* parent) {
    dialog_ = LoadWardenDialog(kTemplate, parent);
    if (dialog_ == nullptr) return false;
    QDialog* dialog = dialog_.get();
    auto* path = ControlOf<QLineEdit>(dialog, kPath);
    auto* name = ControlOf<QLineEdit>(dialog, kName);
    auto* kind = ControlOf<QComboBox>(dialog, kKind);
    auto* pin = ControlOf<QCheckBox>(dialog, kPin);
    auto* browse = ControlOf<QPushButton>(dialog, kBrowse);
    auto* ok = ControlOf<QPushButton>(dialog, 1);
    auto* cancel = ControlOf<QPushButton>(dialog, 2);
    // A missing control fails creation before any handler is connected.
    if (path == nullptr || name == nullptr || kind == nullptr || pin == nullptr || browse == nullptr || ok == nullptr ||
        cancel == nullptr) {
        return false;
    }
    for (const KeyObjectKind* entry : manager_.ImportKinds()) {
        kind->addItem(QString::fromStdString(WardenText(entry->typeKey)), QChar(entry->letter));
    }
    kind->setCurrentIndex(0);  // the image key
    name->setMaxLength(int(kMaxObjectName));
    // Follows the device capability read at the last refresh; Accept counts the box only while it
    // is enabled.
    pin->setEnabled(manager_.ProtectsObjects());
    QObject::connect(path, &QLineEdit::textChanged, dialog, [this] { UpdateOk(); });
    QObject::connect(name, &QLineEdit::textChanged, dialog, [this] { UpdateOk(); });
    QObject::connect(kind, &QComboBox::currentIndexChanged, dialog, [this] { KindChanged(); });
    // The captured widgets belong to the dialog, which is also the connection's context. A
    // cancelled choice leaves the path text as it was.
    QObject::connect(browse, &QPushButton::clicked, dialog, [dialog, path] {
        QString chosen;
        if (KeyFiles().ChooseOpen(dialog, chosen)) path->setText(chosen);
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] { Accept(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // Run once by hand so the first kind sets the name field and OK before the dialog is shown.
    KindChanged();
    return true;
}

bool KeyImportDialog::Exec() { return dialog_ != nullptr && dialog_->exec() == QDialog::Accepted; }

void KeyImportDialog::KindChanged() {
    auto* name = ControlOf<QLineEdit>(dialog_.get(), kName);
    const bool signOn = ControlOf<QComboBox>(dialog_.get(), kKind)->currentData().toChar() == QChar(OBJTYPE_SIGNON);
    // Switching away from the sign-on kind enables the name again but keeps the text it was given.
    if (signOn) name->setText(QString::fromLatin1(kSignOnName));
    name->setEnabled(!signOn);
    UpdateOk();
}

void KeyImportDialog::UpdateOk() {
    ControlOf<QPushButton>(dialog_.get(), 1)
        ->setEnabled(!ControlOf<QLineEdit>(dialog_.get(), kPath)->text().isEmpty() &&
                     !ControlOf<QLineEdit>(dialog_.get(), kName)->text().isEmpty());
}

void KeyImportDialog::Accept() {
    QDialog* dialog = dialog_.get();
    const QChar letter = ControlOf<QComboBox>(dialog, kKind)->currentData().toChar();
    // Ignores a missing or non-ASCII item letter, so the char conversion below keeps its value.
    if (letter.isNull() || letter.unicode() > 0x7F) return;
    const auto* pin = ControlOf<QCheckBox>(dialog, kPin);
    if (manager_.Import(ControlOf<QLineEdit>(dialog, kPath)->text().toStdString(), char(letter.unicode()),
                        ControlOf<QLineEdit>(dialog, kName)->text().toStdString(),
                        pin->isEnabled() && pin->isChecked())) {
        dialog->accept();
    }
}

}  // namespace cvwarden

/*
 * Binds the key manager window to a KeyManager. Create loads the template, checks the list and
 * buttons, wires each button to a manager command and makes the window the port's parent before
 * the first refresh. Refresh gets a new view, and Show rebuilds labels, list and button states
 * from it, with rows matching view entries by index. The port is closed when Exec returns and
 * again on destruction.
 */
#include "cvwarden/key_manager_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "cvwarden/key_file_chooser.h"
#include "cvwarden/key_import_dialog.h"
#include "cvwarden/warden_dialogs.h"
#include "cvwarden/warden_texts.h"

namespace cvwarden {
namespace {

constexpr int kTemplate = 103;
enum Control {
    kNewKey = 1030,
    kPin = 1031,
    kDelete = 1032,
    kExport = 1033,
    kImport = 1034,
    kDeviceText = 1040,
    kObjectList = 1041,
    kInfoText = 1071,
};

}  // namespace

KeyManagerDialog::KeyManagerDialog(KeyTokenPort& port, int mode, NewKeyAction newKey)
    : port_(port), manager_(port, mode), newKey_(std::move(newKey)) {}

KeyManagerDialog::~KeyManagerDialog() { port_.Close(); }

bool KeyManagerDialog::Create(QWidget* parent) {
    dialog_ = LoadWardenDialog(kTemplate, parent);
    if (dialog_ == nullptr) return false;
    QDialog* dialog = dialog_.get();
    auto* list = ControlOf<QListWidget>(dialog, kObjectList);
    if (list == nullptr) return false;
    // Every button that gets a handler below must exist; 2 is the one wired to reject.
    for (const int id : {int(kNewKey), int(kPin), int(kDelete), int(kExport), int(kImport), 2}) {
        if (ControlOf<QPushButton>(dialog, id) == nullptr) return false;
    }
    ControlOf<QPushButton>(dialog, kNewKey)->setVisible(manager_.NewKeyVisible());
    const auto command = [dialog](int id, std::function<void()> action) {
        QObject::connect(ControlOf<QPushButton>(dialog, id), &QPushButton::clicked, dialog, std::move(action));
    };
    // Refreshes whatever the action returns, so the list is always read from the token again.
    command(kNewKey, [this] {
        if (newKey_) newKey_(dialog_.get(), manager_);
        Refresh();
    });
    command(kPin, [this] {
        manager_.ChangePin();
        Refresh();
    });
    command(kDelete, [this] {
        // With no selection this is size_t(-1), the largest value, so Delete finds it out of range
        // and returns false without touching the token.
        manager_.Delete(size_t(Selected()));
        Refresh();
    });
    command(kExport, [this] { Export(); });
    command(kImport, [this] { Import(); });
    command(2, [dialog] { dialog->reject(); });
    QObject::connect(list, &QListWidget::currentRowChanged, dialog, [this] { UpdateSelectionButtons(); });
    // The first device opened already asks its PINs and shows its errors over this window.
    port_.SetParent(dialog);
    Refresh();
    return true;
}

void KeyManagerDialog::Exec() {
    if (dialog_ != nullptr) dialog_->exec();
    port_.Close();
}

void KeyManagerDialog::Refresh() {
    manager_.Refresh();
    Show();
}

void KeyManagerDialog::Show() {
    const KeyManagerView& view = manager_.view();
    QDialog* dialog = dialog_.get();
    ControlOf<QLabel>(dialog, kDeviceText)->setText(QString::fromStdString(view.deviceText));
    ControlOf<QLabel>(dialog, kInfoText)->setText(QString::fromStdString(view.infoText));
    auto* list = ControlOf<QListWidget>(dialog, kObjectList);
    list->clear();
    // Without a token, the list holds only the no-token text and is disabled below.
    if (!view.tokenPresent) list->addItem(QString::fromStdString(view.deviceText));
    // The row of an item is its entry in the view, which holds the object's real name.
    for (const KeyListEntry& entry : view.entries) list->addItem(QString::fromStdString(entry.text));
    // Clearing the row keeps delete and export disabled until an entry is picked again.
    list->setCurrentRow(-1);
    list->setEnabled(view.tokenPresent);
    ControlOf<QPushButton>(dialog, kImport)->setEnabled(view.tokenPresent);
    ControlOf<QPushButton>(dialog, kPin)->setEnabled(view.tokenPresent && view.pinEnabled);
    ControlOf<QPushButton>(dialog, kNewKey)->setEnabled(true);
    UpdateSelectionButtons();
}

int KeyManagerDialog::Selected() const {
    const auto* list = ControlOf<QListWidget>(dialog_.get(), kObjectList);
    const int row = list != nullptr ? list->currentRow() : -1;
    // A row counts only while a token is present and only inside the view's entries, so the
    // no-token row is never selected.
    return manager_.view().tokenPresent && row >= 0 && size_t(row) < manager_.view().entries.size() ? row : -1;
}

void KeyManagerDialog::UpdateSelectionButtons() {
    const bool selected = Selected() >= 0;
    ControlOf<QPushButton>(dialog_.get(), kDelete)->setEnabled(selected);
    ControlOf<QPushButton>(dialog_.get(), kExport)->setEnabled(selected);
}

void KeyManagerDialog::Export() {
    const int entry = Selected();
    if (entry < 0) return;
    QString path;
    // A cancelled choice ends the export. No refresh follows, since exporting writes only a file.
    if (!KeyFiles().ChooseSave(dialog_.get(), kTextExportCaption, path)) return;
    manager_.Export(size_t(entry), path.toStdString());
}

void KeyManagerDialog::Import() {
    KeyImportDialog import(manager_);
    if (import.Create(dialog_.get())) import.Exec();
    // Refreshed even when creation failed or the import was cancelled.
    Refresh();
}

}  // namespace cvwarden

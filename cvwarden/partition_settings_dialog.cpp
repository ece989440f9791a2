/*
 * Runs dialog 106 over a NewKey. Create fills the three lists from the key's algorithm lists with
 * its current choices selected, and sets the password box from it, so reopening the dialog shows
 * what was accepted before. OK copies the password fields into locked memory and hands everything
 * to SetPartitionChoices, whose answer decides whether the dialog closes. When the dialog
 * finishes, by OK or Cancel, both password fields are cleared.
 */
#include "cvwarden/partition_settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "cvwarden/warden_dialogs.h"
#include "volume/keys/secure_memory.h"

namespace cvwarden {
namespace {

constexpr int kTemplate = 106;
enum Control {
    kUsePassword = 1056,
    kPassword = 1057,
    kConfirmation = 1058,
    kKeyList = 1059,
    kDataList = 1060,
    kHashList = 1061,
};

// Each name is bounded by its array, so a name without a terminator is still read only inside it.
// Items are added in list order, so a combo position is an algorithm position.
void Fill(QComboBox* list, const cv::volume::AlgoList& algorithms, int chosen) {
    for (const CryptAlgoInfo& info : algorithms) {
        list->addItem(
            QString::fromUtf8(info.algorithmName, int(strnlen(info.algorithmName, sizeof info.algorithmName))));
    }
    list->setCurrentIndex(chosen);
}

// A line edit's text in locked memory, NUL-terminated; its length.
uint32_t LockedText(const QLineEdit* edit, cv::volume::CSecureMemory& out) {
    // The UTF-8 copy is filled with zeros once it is copied. If the allocation fails the length is
    // 0 and the view built from it is empty, which SetPartitionChoices refuses as kEmpty.
    QByteArray text = edit->text().toUtf8();
    const uint32_t length = uint32_t(text.size());
    if (out.Allocate(length + 1) != nullptr) std::memcpy(out.data(), text.constData(), length);
    text.fill('\0');
    return out.data() != nullptr ? length : 0;
}

}  // namespace

PartitionSettingsDialog::PartitionSettingsDialog(NewKey& logic) : logic_(logic) {}

PartitionSettingsDialog::~PartitionSettingsDialog() = default;

bool PartitionSettingsDialog::Create(QWidget* parent) {
    dialog_ = LoadWardenDialog(kTemplate, parent);
    if (dialog_ == nullptr) return false;
    QDialog* dialog = dialog_.get();
    auto* keys = ControlOf<QComboBox>(dialog, kKeyList);
    auto* data = ControlOf<QComboBox>(dialog, kDataList);
    auto* hashes = ControlOf<QComboBox>(dialog, kHashList);
    auto* use = ControlOf<QCheckBox>(dialog, kUsePassword);
    auto* ok = ControlOf<QPushButton>(dialog, 1);
    auto* cancel = ControlOf<QPushButton>(dialog, 2);
    if (keys == nullptr || data == nullptr || hashes == nullptr || use == nullptr || ok == nullptr ||
        cancel == nullptr || ControlOf<QLineEdit>(dialog, kPassword) == nullptr ||
        ControlOf<QLineEdit>(dialog, kConfirmation) == nullptr) {
        return false;
    }
    const PartitionAlgorithms& algorithms = logic_.algorithms();
    Fill(keys, algorithms.keyCiphers, algorithms.key);
    Fill(data, algorithms.ciphers, algorithms.data);
    Fill(hashes, algorithms.hashes, algorithms.hash);
    use->setChecked(logic_.passwordWanted());
    // This runs once before the signal is connected, so the edits start in step with the box.
    UpdatePasswordFields();
    QObject::connect(use, &QCheckBox::toggled, dialog, [this] { UpdatePasswordFields(); });
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] { Accept(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    // finished fires on accept and reject alike, so the fields are cleared either way.
    QObject::connect(dialog, &QDialog::finished, dialog, [this] { WipePasswordFields(); });
    return true;
}

bool PartitionSettingsDialog::Exec() { return dialog_ != nullptr && dialog_->exec() == QDialog::Accepted; }

void PartitionSettingsDialog::UpdatePasswordFields() {
    const bool use = ControlOf<QCheckBox>(dialog_.get(), kUsePassword)->isChecked();
    ControlOf<QLineEdit>(dialog_.get(), kPassword)->setEnabled(use);
    ControlOf<QLineEdit>(dialog_.get(), kConfirmation)->setEnabled(use);
}

void PartitionSettingsDialog::Accept() {
    QDialog* dialog = dialog_.get();
    const bool use = ControlOf<QCheckBox>(dialog, kUsePassword)->isChecked();
    cv::volume::CSecureMemory password;
    cv::volume::CSecureMemory confirmation;
    // With the password box unchecked the fields are not read and both views are empty;
    // SetPartitionChoices does not look at them then.
    const uint32_t passwordLength = use ? LockedText(ControlOf<QLineEdit>(dialog, kPassword), password) : 0;
    const uint32_t confirmationLength = use ? LockedText(ControlOf<QLineEdit>(dialog, kConfirmation), confirmation) : 0;
    const NewKey::PasswordCheck check = logic_.SetPartitionChoices(
        ControlOf<QComboBox>(dialog, kKeyList)->currentIndex(), ControlOf<QComboBox>(dialog, kDataList)->currentIndex(),
        ControlOf<QComboBox>(dialog, kHashList)->currentIndex(), use,
        std::string_view(static_cast<const char*>(password.data()), passwordLength),
        std::string_view(static_cast<const char*>(confirmation.data()), confirmationLength));
    // Only kAccepted closes the dialog; the other answers move focus to the field to correct and
    // leave every choice as it was.
    switch (check) {
        case NewKey::PasswordCheck::kEmpty: ControlOf<QLineEdit>(dialog, kPassword)->setFocus(); return;
        case NewKey::PasswordCheck::kMismatch: ControlOf<QLineEdit>(dialog, kConfirmation)->setFocus(); return;
        case NewKey::PasswordCheck::kAccepted: dialog->accept(); return;
    }
}

void PartitionSettingsDialog::WipePasswordFields() {
    for (const int id : {int(kPassword), int(kConfirmation)}) {
        if (auto* edit = ControlOf<QLineEdit>(dialog_.get(), id)) edit->clear();
    }
}

}  // namespace cvwarden

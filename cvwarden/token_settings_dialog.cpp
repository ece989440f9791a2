/*
 * Builds dialog 102 from its template and wires its list, settings button, OK and Cancel to a
 * TokenSettingsChoice that holds all decisions. The list's current index is the entry number
 * passed to the choice. The settings button's enabled state is recomputed after every selection
 * change and after each settings edit. OK closes with accept only when Accept succeeded, and
 * otherwise with reject.
 */
#include "cvwarden/token_settings_dialog.h"

#include <QComboBox>
#include <QPushButton>

#include "cvwarden/warden_logger.h"
#include "cvwarden/warden_texts.h"
#include "cvwarden/warden_dialogs.h"

namespace cvwarden {
namespace {

constexpr int kTemplate = 102;
constexpr int kDeviceList = 1012;
constexpr int kSettingsButton = 1013;

}  // namespace

TokenSettingsDialog::TokenSettingsDialog(std::span<const CvtDeviceInfo> devices, std::string keyPath,
                                         TokenSettingsPort& port)
    : choice_(devices, std::move(keyPath)), port_(port) {}

TokenSettingsDialog::~TokenSettingsDialog() = default;

bool TokenSettingsDialog::Create(QWidget* parent) {
    dialog_ = LoadWardenDialog(kTemplate, parent);
    if (dialog_ == nullptr) return false;
    QDialog* dialog = dialog_.get();
    WARDEN_LOG("WM_INITDIALOG\n");
    auto* list = ControlOf<QComboBox>(dialog, kDeviceList);
    auto* settings = ControlOf<QPushButton>(dialog, kSettingsButton);
    auto* ok = ControlOf<QPushButton>(dialog, 1);
    auto* cancel = ControlOf<QPushButton>(dialog, 2);
    // Any control missing from the template makes Create fail before anything is connected.
    if (list == nullptr || settings == nullptr || ok == nullptr || cancel == nullptr) return false;
    for (const std::string& entry : choice_.Entries(WardenText(kTextNoDevice))) {
        list->addItem(QString::fromStdString(entry));
    }
    list->setCurrentIndex(choice_.InitialEntry());
    UpdateSettingsButton();
    // The connections use the dialog as context, so they end with the window that dialog_ owns.
    QObject::connect(list, &QComboBox::currentIndexChanged, dialog, [this] { UpdateSettingsButton(); });
    QObject::connect(settings, &QPushButton::clicked, dialog, [this] {
        choice_.EditSettings(Entry(), port_);
        UpdateSettingsButton();
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] {
        if (choice_.Accept(Entry(), port_)) {
            dialog_->accept();
        } else {
            dialog_->reject();
        }
    });
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    return true;
}

bool TokenSettingsDialog::Exec() { return dialog_ != nullptr && dialog_->exec() == QDialog::Accepted; }

int TokenSettingsDialog::Entry() const {
    const auto* list = ControlOf<QComboBox>(dialog_.get(), kDeviceList);
    // Without the list the entry falls back to 0, which the choice treats as "none".
    return list != nullptr ? list->currentIndex() : 0;
}

void TokenSettingsDialog::UpdateSettingsButton() {
    if (auto* settings = ControlOf<QPushButton>(dialog_.get(), kSettingsButton)) {
        settings->setEnabled(choice_.SettingsEnabled(Entry()));
    }
}

}  // namespace cvwarden

/*
 * Shows the key dialog for mounting an existing temporary disk image and hands the entered key
 * sources to a TempMountProcedure. Open must come before Exec. It loads and translates the
 * template into a top-most QDialog, shows the image path, binds the key input group to the form,
 * restores the image's saved key mode and wires OK and Cancel. Exec then runs the dialog modally.
 * OK stays disabled until the sources are complete, and the dialog accepts only when the
 * procedure's OnOk succeeds. Passwords are wiped on acceptance and again on destruction.
 */
#include "cvscratch/dialog/temp_mount_dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>

#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/keyinput/key_input_rules.h"
#include "volume/settings/key_mode_setting.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::scratch {
namespace {

constexpr int kTemplateId = 2435;
constexpr int kImagePathLabel = 1059;
constexpr int kOkButton = 1;
constexpr int kCancelButton = 2;

CLogger& Log() { return volume::ProgramLogger(); }

volume::KeyInputLayout TempKeyLayout() {
    volume::KeyInputLayout layout = volume::SourceControls(1149, 1150, 1174, 3005, 1170, 1153, 1154);
    layout.typeLetter = 'I';
    // The group starts with the password source chosen.
    layout.passwordChosen = true;
    return layout;
}

}  // namespace

TempMountDialog::TempMountDialog(TempMountProcedure& procedure) : procedure_(procedure) {}

TempMountDialog::~TempMountDialog() {
    group_.WipePasswords();
    // The dialog has no parent, so it is deleted here; data() is null when it is already gone, and
    // deleting null does nothing.
    delete dialog_.data();
}

QDialog* TempMountDialog::Open() {
    QWidget* form = dialogs::LoadDialogTemplate(kTemplateId);
    if (form == nullptr) return nullptr;
    volume::LngTranslateDialog(form, kTemplateId);
    // Made without a parent; the form becomes its child through the layout below.
    dialog_ = new QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint);
    dialog_->setWindowTitle(form->windowTitle());
    auto* layout = new QVBoxLayout(dialog_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    form_ = form;
    CV_LOG(Log(), "WM_INITDIALOG\n");
    if (auto* path = qobject_cast<QLabel*>(dialogs::ControlById(form, kImagePathLabel))) {
        path->setText(QString::fromStdString(procedure_.imagePath()));
    }
    const volume::KeyInputLayout keys = TempKeyLayout();
    group_.Init(form, &keys, nullptr);
    volume::KeyModeSetting saved;
    // A saved key mode for this image path, when one loads, presets the sources.
    if (saved.LoadForImage(procedure_.imagePath())) group_.LoadKeyMode(&saved);
    group_.SetChangeHandler([this] { UpdateOk(); });
    if (auto* ok = qobject_cast<QAbstractButton*>(dialogs::ControlById(form, kOkButton))) {
        // dialog_ is the context, so these connections end when the dialog is deleted.
        QObject::connect(ok, &QAbstractButton::clicked, dialog_, [this] { OnOk(); });
    }
    if (auto* cancel = qobject_cast<QAbstractButton*>(dialogs::ControlById(form, kCancelButton))) {
        QObject::connect(cancel, &QAbstractButton::clicked, dialog_, [this] { OnCancel(); });
    }
    QObject::connect(dialog_, &QDialog::rejected, dialog_, [] { CV_LOG(Log(), "User cancelled mount\n"); });
    group_.FocusPassword();
    dialog_->raise();
    dialog_->activateWindow();
    // Sets OK's state before the user changes anything.
    UpdateOk();
    CV_LOG(Log(), "Mount dialog has initialized\n");
    return dialog_;
}

int TempMountDialog::Exec() {
    // Calling Exec without a successful Open counts as cancel.
    if (dialog_ == nullptr) return volume::kIdCancel;
    return dialog_->exec() == QDialog::Accepted ? volume::kIdOk : volume::kIdCancel;
}

void TempMountDialog::UpdateOk() {
    if (form_ == nullptr) return;
    if (QWidget* ok = dialogs::ControlById(form_, kOkButton)) {
        // OK is enabled only when the chosen key mode has all of its sources filled.
        ok->setEnabled(volume::SourcesComplete(group_.GetKeyMode(true), group_.Fill()));
    }
}

void TempMountDialog::OnOk() {
    // When the procedure refuses the key, the dialog stays open for another try.
    if (dialog_ == nullptr || !procedure_.OnOk(group_)) return;
    group_.WipePasswords();
    dialog_->accept();
}

void TempMountDialog::OnCancel() {
    if (dialog_ != nullptr) dialog_->reject();
}

bool RunTempMountDialog(TempMountProcedure& procedure) {
    TempMountDialog dialog(procedure);
    if (dialog.Open() == nullptr) {
        CV_LOG(Log(), "The mount dialog template is missing\n");
        return false;
    }
    // True only when the dialog was accepted, which happens only through a successful OnOk.
    return dialog.Exec() == volume::kIdOk;
}

}  // namespace cv::scratch

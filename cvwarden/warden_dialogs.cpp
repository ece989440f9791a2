/*
 * Loads a key manager dialog from its resource template and applies its texts from the dialog
 * table.
 */
#include "cvwarden/warden_dialogs.h"

#include "cvwarden/warden_texts.h"

namespace cvwarden {

std::unique_ptr<QDialog> LoadWardenDialog(int id, QWidget* parent) {
    QWidget* form =
        cv::dialogs::LoadDialogTemplateFile(QStringLiteral(":/cvwarden/templates/%1.ui").arg(id), id, parent);
    std::unique_ptr<QDialog> dialog(qobject_cast<QDialog*>(form));
    // A template whose top widget is not a QDialog is deleted, and null is returned.
    if (dialog == nullptr) {
        delete form;
        return nullptr;
    }
    TranslateWardenDialog(dialog.get(), id);
    return dialog;
}

void TranslateWardenDialog(QDialog* dialog, int id) {
    for (const WardenDialogTexts& row : WardenDialogTable()) {
        if (row.id != id) continue;
        dialog->setWindowTitle(QString::fromStdString(WardenText(row.caption)));
        for (const WardenControlText& control : row.controls) {
            // Controls listed in the table but absent from the template are skipped.
            if (QWidget* widget = cv::dialogs::ControlById(dialog, control.id)) {
                cv::dialogs::SetControlText(widget, QString::fromStdString(WardenText(control.key)));
            }
        }
    }
}

}  // namespace cvwarden

// Reading and setting the controls of an option page's template by id.
#include "cvhub/options/page_controls.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace cv::hub {

bool IsControlChecked(QWidget* form, int id) {
    const auto* box = FindControl<QAbstractButton>(form, id);
    return box != nullptr && box->isChecked();
}

void SetControlChecked(QWidget* form, int id, bool on) {
    if (auto* box = FindControl<QAbstractButton>(form, id)) box->setChecked(on);
}

std::string ControlText(QWidget* form, int id) {
    const auto* edit = FindControl<QLineEdit>(form, id);
    return edit != nullptr ? edit->text().toStdString() : std::string();
}

void SetControlText(QWidget* form, int id, const std::string& text) {
    if (auto* edit = FindControl<QLineEdit>(form, id)) edit->setText(QString::fromStdString(text));
}

void EnableControl(QWidget* form, int id, bool on) {
    if (QWidget* control = dialogs::ControlById(form, id)) control->setEnabled(on);
}

void FocusControl(QWidget* form, int id) {
    if (QWidget* control = dialogs::ControlById(form, id)) control->setFocus();
}

void LimitToDigits(QWidget* form, int id, int digits) {
    if (auto* edit = FindControl<QLineEdit>(form, id)) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), edit));
    }
}

}  // namespace cv::hub

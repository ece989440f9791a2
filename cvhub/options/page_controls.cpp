// Reading and setting the controls of an option page's template by id.
#include "cvhub/options/page_controls.h"

#include <QAbstractButton>
#include <QLayout>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include "cvhub/hotkeys/hot_key_field.h"
#include "cvhub/options/option_boxes.h"
#include "cvhub/options/options_page.h"

namespace cv::hub {

// A missing control, or one that is not a button, reads as unchecked, so callers cannot tell it
// apart from a clear box.
bool IsControlChecked(QWidget* form, int id) {
    const auto* box = FindControl<QAbstractButton>(form, id);
    return box != nullptr && box->isChecked();
}

void SetControlChecked(QWidget* form, int id, bool on) {
    if (auto* box = FindControl<QAbstractButton>(form, id)) box->setChecked(on);
}

// A missing control or a non-line-edit reads as empty text.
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

// The validator is owned by the edit. With digits 4 the pattern is [0-9]{0,4}; an empty field
// still passes and is left for ParseOptionNumber to reject.
void LimitToDigits(QWidget* form, int id, int digits) {
    if (auto* edit = FindControl<QLineEdit>(form, id)) {
        edit->setValidator(
            new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(digits)), edit));
    }
}

HotKeyField* PlaceHotKeyField(QWidget* form, int id) {
    auto* placeholder = FindControl<QLineEdit>(form, id);
    if (placeholder == nullptr) return nullptr;
    QWidget* parent = placeholder->parentWidget();
    auto* field = new HotKeyField(parent);
    field->setObjectName(placeholder->objectName());
    field->setMinimumSize(placeholder->minimumSize());
    field->setSizePolicy(placeholder->sizePolicy());
    if (QLayout* layout = parent->layout(); layout != nullptr && layout->indexOf(placeholder) >= 0) {
        // replaceWidget returns the layout item that held the placeholder, and that item is
        // deleted here. The placeholder widget itself is deleted below in both branches.
        delete layout->replaceWidget(placeholder, field);
    } else {
        // Without a layout holding it, the field takes the placeholder's fixed geometry.
        field->setGeometry(placeholder->geometry());
    }
    delete placeholder;
    return field;
}

// Connects only the controls present when this runs; widgets added later report nothing.
void ReportEdits(QWidget* form, OptionsPage* page) {
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        QObject::connect(button, &QAbstractButton::clicked, page, &OptionsPage::Edited);
    }
    for (QLineEdit* edit : form->findChildren<QLineEdit*>()) {
        QObject::connect(edit, &QLineEdit::textChanged, page, &OptionsPage::Edited);
    }
}

bool StoreBox(QWidget* form, int id, bool shown, uint32_t (*setter)(bool)) {
    // Example: a box shown clear is ticked, and its setter fails with a nonzero error. The error
    // box appears, the box is cleared again and false is returned.
    if (StoredOrTold(setter(IsControlChecked(form, id)))) return true;
    SetControlChecked(form, id, shown);
    return false;
}

}  // namespace cv::hub

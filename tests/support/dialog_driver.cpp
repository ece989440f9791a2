/*
 * Drives the layer's Qt dialogs for tests. TopDialog takes the active modal widget, and Fill,
 * Press and Edits reach its controls through cv::dialogs::ControlById or WidgetId. Fill and Press
 * return false when no control fits, so a test can assert on the result rather than dereference
 * null.
 */
#include "tests/support/dialog_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QStringList>
#include <algorithm>

#include "platform/dialogs/dialog_template.h"

namespace cvfob::testing {

QWidget* TopDialog() { return QApplication::activeModalWidget(); }

QString Describe(QWidget* dialog) {
    if (dialog == nullptr) return QStringLiteral("none");
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        return QStringLiteral("box %1 %2: %3")
            .arg(static_cast<int>(box->icon()))
            .arg(box->windowTitle(), QString(box->text()).replace(QLatin1Char('\n'), QLatin1Char('|')));
    }
    return dialog->objectName() + QLatin1Char(' ') + dialog->windowTitle();
}

bool Fill(QWidget* dialog, int editId, const QString& text) {
    // qobject_cast gives null both when no control has the id and when that control is not a
    // QLineEdit, so either case returns false.
    auto* edit = qobject_cast<QLineEdit*>(cv::dialogs::ControlById(dialog, editId));
    if (edit == nullptr) return false;
    edit->setText(text);
    return true;
}

bool Press(QWidget* dialog, int buttonId) {
    auto* button = qobject_cast<QAbstractButton*>(cv::dialogs::ControlById(dialog, buttonId));
    if (button == nullptr) return false;
    button->click();
    return true;
}

QString Edits(QWidget* dialog) {
    if (dialog == nullptr) return {};
    QList<QLineEdit*> edits = dialog->findChildren<QLineEdit*>();
    // Sorted by WidgetId so the joined text follows id order, whatever order findChildren returns.
    std::sort(edits.begin(), edits.end(),
              [](QLineEdit* a, QLineEdit* b) { return cv::dialogs::WidgetId(a) < cv::dialogs::WidgetId(b); });
    QStringList shown;
    for (QLineEdit* edit : edits) {
        // Hidden edits are left out, so the text lists only what a user would see.
        if (!edit->isHidden()) shown << edit->objectName() + QLatin1Char('=') + edit->text();
    }
    return shown.join(QLatin1Char(' '));
}

}  // namespace cvfob::testing

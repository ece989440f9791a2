/*
 * Shows the layer's modal boxes and routes an error box to the GUI thread. On that thread the box
 * runs at once; from any other thread it is queued to the application object, and the caller
 * returns without waiting.
 */
#include "cvfob/status_box.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace cvfob {

int ExecBox(QWidget* parent, QMessageBox::Icon icon, const QString& caption, const QString& text,
            QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, caption, text, buttons, parent);
    if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->setObjectName(QStringLiteral("1"));
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel)) cancel->setObjectName(QStringLiteral("2"));
    const int answer = box.exec();
    // Cancel, No or any other button answers 1.
    return answer == QMessageBox::Ok || answer == QMessageBox::Yes ? 0 : 1;
}

bool ShowErrorBox(void* parent, const std::string& caption, const std::string& text) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return false;
    }
    const QString captionText = QString::fromStdString(caption);
    const QString messageText = QString::fromStdString(text);
    // A QPointer, so a parent window destroyed before a queued box runs leaves the box without an
    // owner instead of a dangling one.
    QPointer<QWidget> owner = static_cast<QWidget*>(parent);
    const auto show = [owner, captionText, messageText] {
        ExecBox(owner, QMessageBox::Critical, captionText, messageText, QMessageBox::Ok);
    };
    if (QThread::currentThread() == app->thread()) {
        show();
        return true;
    }
    // A worker never waits for the GUI thread, which may be waiting for the
    // token mutex this worker holds.
    QMetaObject::invokeMethod(app, show, Qt::QueuedConnection);
    // True once queued; whether the box was shown is not known here.
    return true;
}

}  // namespace cvfob

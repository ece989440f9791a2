#include "cvfob/status_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QWidget>

namespace cvfob {

namespace {

void ShowModal(QWidget* parent, const QString& caption, const QString& text) {
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace

bool ShowErrorBox(void* parent, const std::string& caption, const std::string& text) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return false;
    }
    const QString captionText = QString::fromStdString(caption);
    const QString messageText = QString::fromStdString(text);
    QPointer<QWidget> owner = static_cast<QWidget*>(parent);
    if (QThread::currentThread() == app->thread()) {
        ShowModal(owner, captionText, messageText);
        return true;
    }
    // A worker never waits for the GUI thread, which may be waiting for the
    // token mutex this worker holds.
    QMetaObject::invokeMethod(
        app, [owner, captionText, messageText] { ShowModal(owner, captionText, messageText); },
        Qt::QueuedConnection);
    return true;
}

}  // namespace cvfob

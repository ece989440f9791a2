/*
 * Runs a dialog function on the Qt GUI thread and returns its result.
 */
#include "cvfob/gui_thread.h"

#include <QApplication>
#include <QThread>

namespace cvfob {

int RunOnGuiThread(const std::function<int()>& show) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr) {
        return kDialogUnavailable;
    }
    // Called on the GUI thread itself, show runs directly, because a blocking queued call to the
    // same thread would wait for itself.
    if (QThread::currentThread() == app->thread()) {
        return show();
    }
    int result = kDialogUnavailable;
    // The caller stays blocked until show has run, which lets the lambda write result through a
    // reference to this frame.
    QMetaObject::invokeMethod(
        app, [&] { result = show(); }, Qt::BlockingQueuedConnection);
    return result;
}

}  // namespace cvfob

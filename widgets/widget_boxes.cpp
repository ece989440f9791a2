/*
 * Maps the program's BoxRequest onto a QMessageBox and back: IconOf and ButtonsOf translate the
 * request, RunBox runs the box, and AnswerOf turns the pressed button into the program's answer
 * ids. WidgetBoxPresenter::Show runs the box directly on the GUI thread and otherwise queues it to
 * the application object.
 */
#include "widgets/widget_boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>

namespace cv::volume {
namespace {

QMessageBox::Icon IconOf(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::kError: return QMessageBox::Critical;
        case BoxIcon::kWarning: return QMessageBox::Warning;
        case BoxIcon::kInformation: return QMessageBox::Information;
        case BoxIcon::kQuestion: return QMessageBox::Question;
        case BoxIcon::kNone: break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::kOkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case BoxButtons::kYesNo: return QMessageBox::Yes | QMessageBox::No;
        case BoxButtons::kOk: break;
    }
    return QMessageBox::Ok;
}

int AnswerOf(int button, BoxButtons buttons) {
    switch (button) {
        case QMessageBox::Ok: return kIdOk;
        case QMessageBox::Cancel: return kIdCancel;
        case QMessageBox::Yes: return kIdYes;
        case QMessageBox::No: return kIdNo;
        default: return NegativeAnswer(buttons);  // closed without a button
    }
}

int RunBox(const BoxRequest& request) {
    QMessageBox box(IconOf(request.icon), QString::fromStdString(request.caption), QString::fromStdString(request.text),
                    ButtonsOf(request.buttons), QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    return AnswerOf(box.exec(), request.buttons);
}

}  // namespace

int WidgetBoxPresenter::Show(const BoxRequest& request) {
    QCoreApplication* application = QCoreApplication::instance();
    // exec() runs only on the application's own thread; with no application object nothing is
    // shown and the negative answer is returned.
    if (application != nullptr && QThread::currentThread() == application->thread()) return RunBox(request);
    // A worker never waits for the GUI thread.
    if (application != nullptr) {
        // The lambda holds its own copy of the request because the queued call runs after Show has
        // returned; its answer is dropped.
        QMetaObject::invokeMethod(
            application, [request] { RunBox(request); }, Qt::QueuedConnection);
    }
    return NegativeAnswer(request.buttons);
}

void InstallWidgetBoxes() {
    // Being a function-local static, repeated calls install the same presenter.
    static WidgetBoxPresenter presenter;
    SetBoxPresenter(&presenter);
}

}  // namespace cv::volume

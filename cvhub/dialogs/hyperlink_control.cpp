/*
 * Turns a dialog's static control into a link that reports a left click to the dialog as a posted
 * command carrying the control's id.
 */
#include "cvhub/dialogs/hyperlink_control.h"

#include <QApplication>
#include <QMouseEvent>

#include "cvhub/dialogs/dialog_base.h"
#include "cvhub/dialogs/dialog_window.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {
namespace {

// The underlined menu font, made once for the process.
const QFont& LinkFont() {
    // Built on the first call only, then shared by every link.
    static const QFont font = [] {
        QFont menu = QApplication::font("QMenu");
        menu.setUnderline(true);
        return menu;
    }();
    return font;
}

}  // namespace

bool HyperlinkControl::Attach(QWidget* dialog, int controlId) {
    auto* window = qobject_cast<DialogWindow*>(dialog);
    // A DialogWindow's controls live in its form, so the search starts there; any other widget is
    // searched directly.
    QWidget* control = dialogs::ControlById(window != nullptr ? window->form() : dialog, controlId);
    if (control == nullptr) return false;
    dialog_ = dialog;
    control_ = control;
    controlId_ = controlId;
    control->setFont(LinkFont());
    control->setCursor(Qt::PointingHandCursor);
    control->installEventFilter(this);
    return true;
}

bool HyperlinkControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        PostDialogCommand(dialog_, controlId_);
        // The press is consumed, so the control itself never handles a left press.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace cv::hub

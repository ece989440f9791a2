#include "cvhub/dialogs/dialog_base.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "cvhub/dialogs/dialog_window.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {
namespace {

// A command posted to a dialog window (what WM_COMMAND with a button id is).
const QEvent::Type kCommandEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class CommandEvent : public QEvent {
public:
    explicit CommandEvent(int id) : QEvent(kCommandEvent), id(id) {}
    const int id;
};

}  // namespace

// ---- DialogWindow ----

DialogWindow::DialogWindow(CWINAPIDlg* owner, QWidget* form, QWidget* parent)
    : QDialog(parent), owner_(owner), form_(form) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    setWindowTitle(form->windowTitle());
    // Translation sets the caption on the template: the window shows it.
    connect(form, &QWidget::windowTitleChanged, this, &QWidget::setWindowTitle);
    for (QAbstractButton* button : form->findChildren<QAbstractButton*>()) {
        const int id = dialogs::WidgetId(button);
        if (id < 0) continue;
        connect(button, &QAbstractButton::clicked, this, [this, id] { Send({DialogMessage::kCommand, id}); });
    }
}

DialogWindow::~DialogWindow() {
    if (owner_ != nullptr) owner_->WindowDestroyed();
}

int DialogWindow::Send(const DialogEvent& event) { return owner_ != nullptr ? owner_->Dispatch(event) : 0; }

// Enter and Escape arrive as the commands of OK and Cancel.
void DialogWindow::accept() { Send({DialogMessage::kCommand, 1}); }

void DialogWindow::reject() { Send({DialogMessage::kCommand, 2}); }

bool DialogWindow::event(QEvent* event) {
    if (event->type() == kCommandEvent) {
        Send({DialogMessage::kCommand, static_cast<CommandEvent*>(event)->id});
        return true;
    }
    return QDialog::event(event);
}

void DialogWindow::TrackMouseMoves() {
    setMouseTracking(true);
    installEventFilter(this);
    for (QWidget* child : findChildren<QWidget*>()) {
        child->setMouseTracking(true);
        child->installEventFilter(this);
    }
}

// A control takes the moves over it: they reach the owner in the dialog's
// coordinates. A move that a control leaves to its parent arrives again as
// a copy with the same time and screen position: it counts once.
bool DialogWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove && watched->isWidgetType()) {
        const auto* move = static_cast<QMouseEvent*>(event);
        const QPointF global = move->globalPosition();
        if (!moveSeen_ || move->timestamp() != lastMoveTime_ || global != lastMoveGlobal_) {
            moveSeen_ = true;
            lastMoveTime_ = move->timestamp();
            lastMoveGlobal_ = global;
            const QPoint at = static_cast<QWidget*>(watched)->mapTo(this, move->position().toPoint());
            Send({DialogMessage::kMouseMove, int(MousePositionWord(at.x(), at.y()))});
        }
    }
    return QDialog::eventFilter(watched, event);
}

void DialogWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    Send({DialogMessage::kSysClose});
}

void DialogWindow::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    if (Send({DialogMessage::kEraseBackground, 0, &painter}) == 0) {
        painter.end();
        QDialog::paintEvent(event);
    }
}

void DialogWindow::timerEvent(QTimerEvent* event) {
    if (owner_ == nullptr) return;
    for (const auto& [id, timer] : owner_->timers_) {
        if (timer == event->timerId()) {
            Send({DialogMessage::kTimer, id});
            return;
        }
    }
}

// ---- CWINAPIDlg ----

CWINAPIDlg::~CWINAPIDlg() {
    beingDestroyed_ = true;
    if (window_ == nullptr) return;
    DialogWindow* window = window_;
    window->Detach();
    window_ = nullptr;
    if (modeless_) {
        delete window;
    } else {
        window->done(kDialogFailed);
    }
}

DialogWindow* CWINAPIDlg::MakeWindow(int templateId, QWidget* parent) {
    QWidget* form = dialogs::LoadDialogTemplate(templateId);
    if (form == nullptr) return nullptr;
    ended_ = false;
    closing_ = false;
    result_ = kDialogFailed;
    timers_.clear();
    window_ = new DialogWindow(this, form, parent);
    Dispatch({DialogMessage::kInitDialog});
    return window_;
}

int CWINAPIDlg::DoModal(int templateId, QWidget* parent) {
    modeless_ = false;
    QPointer<DialogWindow> window = MakeWindow(templateId, parent);
    if (window == nullptr) return kDialogFailed;
    // A dialog ended while it was set up is never shown.
    const int result = ended_ ? result_ : window->exec();
    delete window.data();  // null when something else destroyed it meanwhile
    return result;
}

bool CWINAPIDlg::Create(int templateId, QWidget* parent, bool disableParent) {
    modeless_ = true;
    DialogWindow* window = MakeWindow(templateId, parent);
    if (window == nullptr) return false;
    // The parent takes no input until the dialog closes (disabling it
    // outright would disable the dialog too: it is the parent's child).
    if (disableParent) window->setWindowModality(Qt::WindowModal);
    if (!ended_) window->show();
    return true;
}

int CWINAPIDlg::Close() {
    if (window() == nullptr) return 0;
    if (modeless_) {
        closing_ = true;
        for (const auto& timer : timers_) window_->killTimer(timer.second);
        timers_.clear();
        window_->hide();
        // Destroyed once its own events are done: Close may run inside one of them.
        window_->deleteLater();
    } else {
        EndDialog(kDialogFailed);
    }
    return 1;
}

QDialog* CWINAPIDlg::window() const { return closing_ ? nullptr : window_; }

QWidget* CWINAPIDlg::Form() const { return window_ != nullptr ? window_->form() : nullptr; }

QWidget* CWINAPIDlg::Control(int id) const { return dialogs::ControlById(Form(), id); }

void CWINAPIDlg::EndDialog(int result) {
    if (window() == nullptr) return;
    ended_ = true;
    result_ = result;
    if (modeless_) {
        Close();
    } else {
        window_->done(result);
    }
}

void CWINAPIDlg::StartTimer(int id, int periodMs) {
    if (window() == nullptr) return;
    KillTimer(id);
    timers_[id] = window_->startTimer(periodMs);
}

void CWINAPIDlg::KillTimer(int id) {
    auto found = timers_.find(id);
    if (found == timers_.end()) return;
    if (window_ != nullptr) window_->killTimer(found->second);
    timers_.erase(found);
}

void CWINAPIDlg::TrackMouseMoves() {
    if (window() != nullptr) window_->TrackMouseMoves();
}

int CWINAPIDlg::Dispatch(const DialogEvent& event) {
    if (beingDestroyed_ || window_ == nullptr) return 0;
    return HandleMessage(event);
}

void CWINAPIDlg::WindowDestroyed() {
    Dispatch({DialogMessage::kDestroy});
    timers_.clear();
    window_ = nullptr;
    closing_ = false;
}

void PostDialogCommand(QWidget* dialogWindow, int id) {
    if (dialogWindow != nullptr) QCoreApplication::postEvent(dialogWindow, new CommandEvent(id));
}

}  // namespace cv::hub

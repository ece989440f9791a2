/*
 * A dialog whose bar and text may be updated from any thread. SetProgress and SetText store only
 * the newest values under a mutex and queue at most one ShowPending on receiver_, a QObject of the
 * creating thread, which takes the values and shows them. At kInitDialog the bar's range is set to
 * its laid-out width in pixels, or 100. The cancel button or the close box marks the dialog
 * cancelled, and SetProgress then returns false. CRedBtnDlg counts down on a 100 ms timer and ends
 * with -1 when time runs out, kActNow on that button, kCancel on Escape.
 */
#include "cvhub/dialogs/progress_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLayout>
#include <QMetaObject>
#include <QProgressBar>

#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kDefaultRange = 100;

}  // namespace

CProgressDialog::CProgressDialog(int textId, int barId, int cancelId)
    : textId_(textId), barId_(barId), cancelId_(cancelId), receiver_(std::make_unique<QObject>()) {}

CProgressDialog::~CProgressDialog() = default;

void CProgressDialog::Begin(int templateId) {
    // Reset before every show so a reused object starts uncancelled, with no stale position or
    // text.
    templateId_ = templateId;
    cancelled_ = false;
    std::lock_guard lock(pendingMutex_);
    pendingPosition_ = -1;
    pendingText_.reset();
}

int CProgressDialog::DoModal(int templateId, QWidget* parent) {
    Begin(templateId);
    return CWINAPIDlg::DoModal(templateId, parent);
}

bool CProgressDialog::Create(int templateId, QWidget* parent, bool disableParent) {
    Begin(templateId);
    return CWINAPIDlg::Create(templateId, parent, disableParent);
}

bool CProgressDialog::SetProgress(uint64_t done, uint64_t total, uint64_t base) {
    const uint32_t position = ProgressPosition(done, total, base, range_);
    bool post = false;
    {
        std::lock_guard lock(pendingMutex_);
        pendingPosition_ = static_cast<int>(position);
        // Only the first update since the last ShowPending queues a call; later ones just
        // overwrite the values, so a burst costs one repaint showing the latest.
        post = !updatePosted_;
        updatePosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { ShowPending(); }, Qt::QueuedConnection);
    // Lets the worker stop once the user has cancelled.
    return !cancelled_;
}

void CProgressDialog::SetText(const std::string& text) {
    bool post = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Replaces any text not yet shown; only the newest is ever displayed.
        pendingText_ = std::make_unique<std::string>(text);
        post = !updatePosted_;
        updatePosted_ = true;
    }
    if (post)
        QMetaObject::invokeMethod(
            receiver_.get(), [this] { ShowPending(); }, Qt::QueuedConnection);
}

// On the GUI thread: shows the newest position and text.
void CProgressDialog::ShowPending() {
    int position = -1;
    std::unique_ptr<std::string> text;
    {
        std::lock_guard lock(pendingMutex_);
        position = pendingPosition_;
        text = std::move(pendingText_);
        // Cleared so a later ShowPending queued by a text change alone leaves the bar where it is.
        pendingPosition_ = -1;
        updatePosted_ = false;
    }
    if (auto* bar = qobject_cast<QProgressBar*>(Bar()); bar != nullptr && position >= 0) bar->setValue(position);
    if (text == nullptr || textId_ == kNoControl) return;
    const QString shown = QString::fromStdString(*text);
    QWidget* control = Control(textId_);
    // A label that already shows this text is not set again.
    if (auto* label = qobject_cast<QLabel*>(control); label != nullptr && label->text() == shown) return;
    if (control != nullptr) dialogs::SetControlText(control, shown);
}

int CProgressDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: {
            volume::LngTranslateDialog(Form(), templateId_);
            auto* bar = qobject_cast<QProgressBar*>(Bar());
            if (bar != nullptr) {
                // The layout is activated first so the bar has its final width, for example 240 px
                // gives the range 0 to 240, one unit per pixel.
                if (window()->layout() != nullptr) window()->layout()->activate();
                range_ = bar->width() > 0 ? static_cast<uint32_t>(bar->width()) : kDefaultRange;
                bar->setRange(0, static_cast<int>(range_));
                bar->setValue(0);
            } else {
                range_ = kDefaultRange;
            }
            break;
        }
        case DialogMessage::kCommand:
            // The cancel button falls through to the close box handling, and both end the dialog
            // with cancelId_.
            if (event.id != cancelId_) break;
            [[fallthrough]];
        case DialogMessage::kSysClose:
            cancelled_ = true;
            EndDialog(cancelId_);
            break;
        default: break;
    }
    return 0;
}

// Ten ticks per unit of GetRedBtnTime; with the 100 ms timer each unit is one second, for example
// 3 gives 30 ticks.
CRedBtnDlg::CRedBtnDlg() : CRedBtnDlg(volume::GetRedBtnTime() * 10) {}

CRedBtnDlg::CRedBtnDlg(uint32_t tickLimit) : CProgressDialog(kNoControl, kBar, kCancel), countdown_(tickLimit) {}

int CRedBtnDlg::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: StartTimer(kTimer, 100); break;
        case DialogMessage::kDestroy: KillTimer(kTimer); break;
        case DialogMessage::kCommand:
            // Handled here and returned, so the base class never sees Escape.
            if (event.id == 2) {  // Escape cancels the action
                MarkCancelled();
                EndDialog(kCancel);
                return 0;
            }
            if (event.id == kActNow) {
                actNow_ = true;
                EndDialog(kActNow);
                return 0;
            }
            break;
        case DialogMessage::kTimer:
            if (event.id != kTimer) return 0;
            // Time is up: the action runs.
            if (countdown_.Tick()) {
                EndDialog(kDialogFailed);
            } else {
                // Otherwise the bar shows the ticks done out of the limit, through the same queued
                // path as any caller.
                SetProgress(countdown_.done(), countdown_.limit(), 0);
            }
            return 0;
        default: break;
    }
    // Everything not handled above, including kInitDialog after the timer starts and kSysClose,
    // still reaches the base for the bar range and cancelling.
    return CProgressDialog::HandleMessage(event);
}

}  // namespace cv::hub

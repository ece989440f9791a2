/*
 * Drives a RecryptRun from the progress dialog. Init sizes the bar from the job, creates the run
 * with a notifier that only posts kProgressCommand to the dialog's window, and starts it. Each
 * posted command makes ShowProgress read the run's locked state, refresh the bar and both time
 * labels, and end the dialog once the worker has ended and no worker runs. Pause stops and
 * restarts the same run, Cancel and the system close stop it and end with kCancelled, and
 * destroying the window stops any worker still running.
 */
#include "cvhub/recrypt/recrypt_progress_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "cvhub/common/program_text.h"
#include "cvhub/dialogs/progress_bar_units.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "volume/helpers/message_boxes.h"

namespace cv::hub {
namespace {

enum Control {
    kPause = 10,
    kBar = 1128,
    kElapsed = 1159,
    kRemaining = 1160,
};

}  // namespace

CRecryptProgressDialog::CRecryptProgressDialog(volume::ImageRecryption& job) : job_(job) {}

int CRecryptProgressDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            switch (event.id) {
                case kPause: TogglePause(); break;
                // Command 2 is the Cancel button, the same id the tests post to cancel.
                case 2: Cancel(); break;
                case kProgressCommand: ShowProgress(); break;
                default: break;
            }
            return 0;
        case DialogMessage::kSysClose: Cancel(); return 0;
        case DialogMessage::kDestroy:
            if (run_) run_->Stop();
            return 0;
        default: return 0;
    }
}

void CRecryptProgressDialog::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kBar))) {
        // The range and the value both go through ProgressBarUnits with the job's total, so a job
        // resumed from a state file opens with the bar at the count already reached, not at zero.
        bar->setRange(0, ProgressBarUnits(job_.total(), job_.total()));
        bar->setValue(ProgressBarUnits(job_.count(), job_.total()));
    }
    // Worker texts reach the dialog as queued commands, read on its own thread.
    QWidget* self = window();
    // The notifier captures only the window and posts a command, because it runs on the worker
    // thread; the shared state is read later by ShowProgress on the dialog's thread.
    run_ = std::make_unique<RecryptRun>(job_, [self] { PostDialogCommand(self, kProgressCommand); });
    if (auto* pause = qobject_cast<QPushButton*>(Control(kPause))) {
        pause->setText(QString::fromStdString(ProgramText("STR_BTN_PAUSE")));
    }
    // When no worker can start, the dialog ends with kFailed while failure_ keeps its kNone value.
    if (!run_->Start()) EndDialog(kFailed);
}

void CRecryptProgressDialog::TogglePause() {
    auto* pause = qobject_cast<QPushButton*>(Control(kPause));
    if (run_->running()) {
        // Stop waits for the worker, so the Continue caption appears only after the current chunk
        // is written and counted; a later Start records a new start count and time, so the pace
        // covers only the resumed sectors.
        run_->Stop();
        if (pause != nullptr) pause->setText(QString::fromStdString(ProgramText("STR_BTN_CONTINUE")));
        return;
    }
    if (!run_->Start()) {
        EndDialog(kFailed);
        return;
    }
    if (pause != nullptr) pause->setText(QString::fromStdString(ProgramText("STR_BTN_PAUSE")));
}

void CRecryptProgressDialog::Cancel() {
    run_->Stop();
    volume::ShowBox({ProgramText("STR_CANCEL_RECRYPT"), volume::kProductName, volume::BoxIcon::kInformation,
                     volume::BoxButtons::kOk});
    EndDialog(kCancelled);
}

void CRecryptProgressDialog::ShowProgress() {
    const RecryptRun::State state = run_->Read();
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kBar)))
        bar->setValue(ProgressBarUnits(state.count, state.total));
    const auto setText = [this](int id, const std::string& text) {
        auto* label = qobject_cast<QLabel*>(Control(id));
        if (label != nullptr && label->text().toStdString() != text) label->setText(QString::fromStdString(text));
    };
    setText(kElapsed, state.elapsed);
    setText(kRemaining, state.remaining);
    // A kStopped result, from Pause or Cancel, leaves the dialog open: Cancel ends the dialog
    // itself, and a paused run waits for Continue.
    if (!state.ended || run_->running()) return;
    if (state.result == volume::RecryptError::kNone) {
        EndDialog(kDone);
    } else if (state.result != volume::RecryptError::kStopped) {
        // Kept so the caller can read the engine's error through failure() after kFailed.
        failure_ = state.result;
        EndDialog(kFailed);
    }
}

}  // namespace cv::hub

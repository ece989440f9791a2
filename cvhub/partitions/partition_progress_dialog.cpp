/*
 * Shows and steers one run of a prepared partition job. Init sizes the bar from the job and sets
 * up Cancel and Pause. It then creates a PartitionRun whose notify posts kProgressCommand to this
 * window, and starts it. Each posted command makes ShowProgress read the run's locked state,
 * refresh the bar and the four labels, and end the dialog once the last worker has ended and none
 * runs. Pause stops and restarts the same run, and Cancel stops it, checking first whether the
 * worker had already finished. failure_ keeps the engine error for the caller whenever the dialog
 * ends with kPartitionFailed.
 */
#include "cvhub/partitions/partition_progress_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "cvhub/common/program_text.h"
#include "cvhub/dialogs/progress_bar_units.h"
#include "volume/helpers/message_boxes.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

// Widget ids of template 2427. kPause and kProgressCommand are taken from the class.
enum Control {
    kCancel = 2,
    kBar = 1128,
    kElapsed = 1159,
    kRemaining = 1160,
    kPercent = 1161,
    kMebibytes = 1162,
};

CLogger& Log() { return volume::ProgramLogger(); }

QString Text(const char* key) { return QString::fromStdString(ProgramText(key)); }

}  // namespace

CPartitionProgressDialog::CPartitionProgressDialog(volume::PartitionCryptJob& job, uint32_t requested,
                                                   PartitionRun::Clock clock)
    : job_(job), requested_(requested), clock_(std::move(clock)) {}

int CPartitionProgressDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        // Init runs here rather than in the constructor.
        case DialogMessage::kInitDialog: Init(); return 1;
        case DialogMessage::kCommand:
            switch (event.id) {
                case kPause: TogglePause(); break;
                case kCancel: Cancel(); break;
                case kProgressCommand: ShowProgress(); break;
                default: break;
            }
            return 0;
        // Closing the window goes through Cancel, so it is refused during a turn-back just like
        // the button.
        case DialogMessage::kSysClose: Cancel(); return 0;
        case DialogMessage::kDestroy:
            // run_ is null if the dialog is destroyed before Init. Stop waits for the worker, so
            // no worker outlives the dialog.
            if (run_) run_->Stop();
            return 0;
        default: return 0;
    }
}

void CPartitionProgressDialog::Init() {
    volume::LngTranslateDialog(Form(), kTemplate);
    window()->setWindowTitle(Text(ProgressTitleKey(requested_)));
    CV_LOG(Log(), "operationId=%u, pausedOperation=%u\n", requested_, job_.operation());
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kBar))) {
        // The range is the total passed through the same conversion as the values, so a finished
        // job fills the bar exactly.
        bar->setRange(0, ProgressBarUnits(job_.workTotal(), job_.workTotal()));
        bar->setValue(ProgressBarUnits(job_.workDone(), job_.workTotal()));
    }
    // Cancel is greyed out from the start when the job is already turning back.
    if (QWidget* cancel = Control(kCancel)) cancel->setEnabled(CancelAllowed(job_.turningBack()));
    if (auto* pause = qobject_cast<QPushButton*>(Control(kPause))) pause->setText(Text("STR_BTN_PAUSE"));
    // Worker texts reach the dialog as queued commands, read on its own thread.
    QWidget* self = window();
    run_ = std::make_unique<PartitionRun>(
        job_, [self] { PostDialogCommand(self, kProgressCommand); }, clock_);
    ShowProgress();
    // If no thread can be launched, this is reported as kNoMemory and the dialog ends failed
    // before any work is done.
    if (!run_->Start()) {
        CV_LOG(Log(), "Crypter thread launch failed\n");
        failure_ = volume::PartitionCryptError::kNoMemory;
        EndDialog(kPartitionFailed);
    }
}

void CPartitionProgressDialog::TogglePause() {
    auto* pause = qobject_cast<QPushButton*>(Control(kPause));
    // Stop waits for the worker, so the following ShowProgress shows the last settled chunk. If
    // the worker had just finished, ShowProgress ends the dialog as done or failed instead of
    // pausing.
    if (run_->running()) {
        CV_LOG(Log(), "User requests partition crypt to be paused\n");
        run_->Stop();
        if (pause != nullptr) pause->setText(Text("STR_BTN_CONTINUE"));
        ShowProgress();
        return;
    }
    CV_LOG(Log(), "User requests partition crypt to be continued\n");
    // Start clears the ended flag, so a later ShowProgress does not act on the stopped result of
    // the pause.
    if (!run_->Start()) {
        CV_LOG(Log(), "Continue partition crypt failed: cannot launch crypt thread\n");
        failure_ = volume::PartitionCryptError::kNoMemory;
        EndDialog(kPartitionFailed);
        return;
    }
    if (pause != nullptr) pause->setText(Text("STR_BTN_PAUSE"));
}

void CPartitionProgressDialog::Cancel() {
    CV_LOG(Log(), "User requests partition crypt to be canceled\n");
    // Checked again here because a system close reaches Cancel even while the button is disabled.
    if (!CancelAllowed(job_.turningBack())) return;
    run_->Stop();
    // The worker may have finished the work, or failed, before it saw the flag.
    const PartitionRun::State state = run_->Read();
    // When the stopped worker ended with done or failed, ShowProgress ends the dialog with that
    // outcome and no cancel box is shown.
    if (state.ended && OutcomeOf(state.result) != kPartitionCancelled) {
        ShowProgress();
        return;
    }
    volume::ShowBox({ProgramText(CancelMessageKey(requested_)), volume::kProductName, volume::BoxIcon::kInformation,
                     volume::BoxButtons::kOk});
    EndDialog(kPartitionCancelled);
}

void CPartitionProgressDialog::ShowProgress() {
    const PartitionRun::State state = run_->Read();
    if (auto* bar = qobject_cast<QProgressBar*>(Control(kBar))) {
        bar->setValue(ProgressBarUnits(state.done, state.total));
    }
    const auto setText = [this](int id, const std::string& text) {
        auto* label = qobject_cast<QLabel*>(Control(id));
        // A label is set only when its text changed.
        if (label != nullptr && label->text().toStdString() != text) label->setText(QString::fromStdString(text));
    };
    setText(kElapsed, state.texts.elapsed);
    setText(kRemaining, state.texts.remaining);
    setText(kPercent, state.texts.percent);
    setText(kMebibytes, state.texts.mebibytes);
    // A stopped result leaves the dialog open as paused. While a worker runs, an older ended state
    // is never acted on.
    if (!state.ended || run_->running()) return;
    switch (OutcomeOf(state.result)) {
        case kPartitionDone: EndDialog(kPartitionDone); break;
        case kPartitionFailed:
            failure_ = state.result;
            EndDialog(kPartitionFailed);
            break;
        case kPartitionCancelled: break;  // paused: the user continues or cancels
    }
}

}  // namespace cv::hub

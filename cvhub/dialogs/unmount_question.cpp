/*
 * Asks the user about a disk that cannot be dismounted while files are open, while a background
 * worker keeps retrying the soft dismount. Ask answers kUnmountCancel at once off the GUI thread
 * or while another question from this object is open. Otherwise it picks the template for the mode
 * and runs the dialog modally. On kInitDialog the handler fills in the icon and text, skins the
 * window when the new interface is on, and starts the retry worker, whose callback posts
 * kUnmountRetry as a command. Any command ends the dialog with its id. The worker is stopped at
 * kDestroy, after DoModal returns, and in the destructor.
 */
#include "cvhub/dialogs/unmount_question.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QStyle>
#include <QThread>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kQuestionTexture = 333;

}  // namespace

CUnmountQuestion::CUnmountQuestion(SoftUnmount unmount) : unmount_(std::move(unmount)) {}

CUnmountQuestion::~CUnmountQuestion() { StopRetries(); }

int CUnmountQuestion::Ask(void* owner, int mode, const volume::MountPoint& mountPoint) {
    // Windows live on the GUI thread only: a question from elsewhere cannot be shown.
    if (QCoreApplication::instance() == nullptr || QThread::currentThread() != QCoreApplication::instance()->thread()) {
        CV_LOG(volume::ProgramLogger(), "The question about disk %s cannot be asked from this thread\n",
               mountPoint.Text());
        return volume::kUnmountCancel;
    }
    // A nested Ask while a question is shown answers cancel without touching the open dialog.
    if (asking_) return volume::kUnmountCancel;
    asking_ = true;
    // Kept before DoModal because kInitDialog needs it for both the text and the retry worker.
    mountPoint_ = mountPoint.Text();
    QWidget* parent = static_cast<QWidget*>(owner);
    if (parent != nullptr) parent->activateWindow();
    templateId_ = UnmountQuestionTemplate(mode);
    const int result = DoModal(templateId_, parent);
    // Stops the worker even if kDestroy already did; StopRetries returns early once retries_ is
    // null, so calling it twice does nothing more.
    StopRetries();
    asking_ = false;
    return result;
}

void CUnmountQuestion::StopRetries() {
    if (retries_ == nullptr) return;
    retries_->Stop();
    retries_.reset();
}

int CUnmountQuestion::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: {
            volume::LngTranslateDialog(Form(), templateId_);
            if (auto* icon = qobject_cast<QLabel*>(Control(kUnmountIconControl))) {
                icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
            }
            if (auto* text = qobject_cast<QLabel*>(Control(kUnmountTextControl))) {
                const char* format = volume::ProgramTextMap().Get("STR_UNMOUNT_OPEN_FILES");
                text->setText(QString::fromStdString(UnmountQuestionText(format, mountPoint_)));
            }
            if (UseNewInterface()) {
                ApplyDialogBrush(Form());
                Textures_FitWindow(window(), kNoPicture, kQuestionTexture);
            }
            // The worker answers through the window's queue, never waiting for it.
            QWidget* target = window();
            retries_ = std::make_unique<UnmountRetryWorker>(
                mountPoint_, unmount_, [target] { PostDialogCommand(target, volume::kUnmountRetry); });
            return 1;
        }
        case DialogMessage::kEraseBackground:
            // The texture background is painted only with the new interface.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kNoPicture, kQuestionTexture);
            return 1;
        // Every button, and the retry command the worker posts, ends the dialog with its own id as
        // the answer.
        case DialogMessage::kCommand: EndDialog(event.id); return 0;
        // The close box answers cancel.
        case DialogMessage::kSysClose: EndDialog(volume::kUnmountCancel); return 0;
        // Stopping here as well means the worker cannot post to a window that is being destroyed.
        case DialogMessage::kDestroy: StopRetries(); return 0;
        default: return 0;
    }
}

}  // namespace cv::hub

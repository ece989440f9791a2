/*
 * The image file page. The constructor replaces the request's path with the first free ImageN.grd
 * name in that path's folder, and initializePage shows it in the path edit. Leaving the edit, or
 * choosing a file through Browse, applies the default extension. Next checks the typed path with
 * CheckImageFile, then accepts it, asks before overwriting, offers to create missing folders, or
 * shows the error. Only an accepted path lets the wizard move on.
 */
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>

#include "cvhub/wizard/wizard_pages.h"
#include "platform/base/last_error.h"
#include "widgets/file_dialogs.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kPathEdit = 1094;
constexpr int kBrowseButton = 1095;

CLogger& Log() { return volume::ProgramLogger(); }

// An OK/Cancel question captioned with the product name; true for OK.
bool AskOkCancel(const char* key) {
    volume::BoxRequest box;
    box.text = ProgramQText(key).toStdString();
    box.icon = volume::BoxIcon::kQuestion;
    box.buttons = volume::BoxButtons::kOkCancel;
    return volume::ShowBox(box) == volume::kIdOk;
}

}  // namespace

ImageFilePage::ImageFilePage(WizardState& state)
    : WizardPage(state, 1, state.firstTime ? 1025 : 100), edit_(qobject_cast<QLineEdit*>(Control(kPathEdit))) {
    // The folder of the last creation (the caller's choice) gets the first free name.
    const std::string folder = QFileInfo(QString::fromStdString(request().path)).absolutePath().toStdString();
    // The proposal is made once, when the wizard builds its pages. It is empty when every number
    // is taken.
    request().path = DefaultImageName(folder);
    // The filter catches the edit's focus-out so the default extension can be applied there.
    if (edit_ != nullptr) edit_->installEventFilter(this);
    if (auto* browse = qobject_cast<QPushButton*>(Control(kBrowseButton))) {
        connect(browse, &QPushButton::clicked, this, &ImageFilePage::Browse);
    }
}

void ImageFilePage::initializePage() {
    if (edit_ != nullptr) edit_->setText(QString::fromStdString(request().path));
}

bool ImageFilePage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit_ && event->type() == QEvent::FocusOut) {
        edit_->setText(QString::fromStdString(extension_.Apply(edit_->text().toStdString())));
    }
    // The event is never consumed here, so the edit still handles its own focus-out.
    return WizardPage::eventFilter(watched, event);
}

void ImageFilePage::Browse() {
    volume::OpenFileRequest browse;
    browse.owner = this;
    browse.filter = ProgramQText("STR_WA_FILTER_STRING");
    // Browsing starts in the folder of the typed path, and a file that does not exist yet may be
    // chosen.
    browse.folder = QFileInfo(edit_->text()).absolutePath();
    browse.mustExist = false;
    QString chosen;
    if (volume::GetOpenFileNameNoHistory(browse, chosen)) {
        edit_->setText(QString::fromStdString(extension_.Apply(chosen.toStdString())));
    }
}

bool ImageFilePage::validatePage() {
    // The request takes the edit's text before the check, so it holds the text even when Next is
    // refused.
    request().path = edit_ != nullptr ? edit_->text().toStdString() : std::string();
    const ImageFileCheck check = CheckImageFile(request().path);
    bool accepted = false;
    switch (check.status) {
        case ImageFileStatus::kAvailable:
            CV_LOG(Log(), "Filename test passed ok\n");
            accepted = true;
            break;
        // The user decides whether an existing file may be overwritten; Cancel keeps the page.
        case ImageFileStatus::kExists: accepted = AskOkCancel("STR_ALREADY_EXISTS"); break;
        case ImageFileStatus::kNoFolder:
            if (AskOkCancel("STR_CREATE_FOLDER")) {
                uint32_t error = 0;
                // Folders are created only after the user agrees. If that fails, the error is
                // shown and the page stays.
                accepted = CreateImageFolders(request().path, error);
                if (!accepted) {
                    // The stored error becomes the thread's last error so that the box can
                    // describe it.
                    SetLastError(error);
                    volume::ShowLastErrorMessage(ProgramQText("STR_CREATE_FILE").toStdString());
                }
            }
            break;
        case ImageFileStatus::kError:
            SetLastError(check.error);
            volume::ShowLastErrorMessage(ProgramQText("STR_CREATE_FILE").toStdString());
            break;
    }
    if (!accepted) CV_LOG(Log(), "Error, user may not proceed to page 2\n");
    return accepted;
}

}  // namespace cv::hub

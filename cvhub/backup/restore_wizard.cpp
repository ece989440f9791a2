/*
 * Builds and runs the header restore wizard. The source page picks a backup file or a header
 * object listed from the token, and the target page names the image. The summary page, the commit
 * point, shows where the replaced header will be saved and, on leaving, runs PerformRestore.
 * PerformRestore reads the copy, calls RestoreImageHeader, asks before forcing a copy from another
 * image, and turns each refusal status into a message key. The path of the saved old header is
 * kept in saved_ for the finish page to show.
 */
#include "cvhub/backup/restore_wizard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "cvhub/backup/wizard_chrome.h"
#include "cvhub/backup/wizard_page.h"
#include "cvhub/startup/startup_steps.h"
#include "platform/base/win32_errors.h"
#include "widgets/file_dialogs.h"
#include "volume/headerfile/header_backup.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

enum Control {
    kFromFile = 1142,
    kFromObject = 1144,
    kObjectList = 1145,
    kPathEdit = 1059,
    kBrowse = 1056,
    kInfo = 1146,
};

CLogger& Log() { return volume::ProgramLogger(); }

void ShowRefusal(const char* key) {
    volume::ShowBox({ProgramQText(key).toStdString(), ProgramQText("STR_RESTORE_TITLE").toStdString(),
                     volume::BoxIcon::kError, volume::BoxButtons::kOk});
}

// What the user is told of a restore refused or failed.
const char* RefusalText(volume::RestoreStatus status) {
    // kOtherImage, kNotWritten and kRestored fall through to the general failure text.
    // PerformRestore handles kOtherImage and kRestored before it calls this.
    switch (status) {
        case volume::RestoreStatus::kCopyNotAHeader: return "STR_RESTORE_COPY_SIZE";
        case volume::RestoreStatus::kTargetMissing: return "STR_RESTORE_IMAGE_MISSING";
        case volume::RestoreStatus::kTargetLink: return "STR_RESTORE_IMAGE_LINK";
        case volume::RestoreStatus::kTargetNotImage: return "STR_RESTORE_NOT_IMAGE";
        case volume::RestoreStatus::kTargetTooShort: return "STR_RESTORE_IMAGE_SHORT";
        case volume::RestoreStatus::kTargetInUse: return "STR_RESTORE_IMAGE_IN_USE";
        case volume::RestoreStatus::kTargetReadOnly: return "STR_RESTORE_IMAGE_READONLY";
        case volume::RestoreStatus::kTargetRecrypting: return "STR_RESTORE_RECRYPTING";
        case volume::RestoreStatus::kNotSaved: return "STR_RESTORE_NOT_SAVED";
        case volume::RestoreStatus::kOtherImage:
        case volume::RestoreStatus::kNotWritten:
        case volume::RestoreStatus::kRestored: break;
    }
    return "STR_RESTORE_FAILED";
}

}  // namespace

HeaderRestoreWizard::HeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services)
    : QWizard(parent), services_(services) {
    SetUpHeaderWizard(*this, "STR_RESTORE_TITLE", kRestoreSidePicture);
    auto* welcome = new HeaderWizardPage(2416, "STR_RESTORE_TT", "STR_RESTORE_ST1", kRestoreSidePicture);
    if (auto* text = welcome->Control<QLabel>(3003)) text->setText(ProgramQText("STR_RESTORE_WELCOME_TEXT"));
    setPage(kWelcome, welcome);
    BuildSourcePage();
    BuildTargetPage();
    BuildSummaryPage();
    BuildFinishPage();
}

void HeaderRestoreWizard::BuildSourcePage() {
    source_ = new HeaderWizardPage(2420, "STR_RESTORE_TT", "STR_RESTORE_ST2", kRestoreSidePicture);
    setPage(kSource, source_);
    auto* fromFile = source_->Control<QRadioButton>(kFromFile);
    auto* fromObject = source_->Control<QRadioButton>(kFromObject);
    if (!fromFile || !fromObject) return;
    fromFile->setChecked(true);
    // The token option is enabled only with an objects service. Its list is filled each time that
    // option is clicked, not when the page is built.
    fromObject->setEnabled(services_.objects != nullptr);
    QObject::connect(fromObject, &QRadioButton::clicked, source_, [this] { FillObjects(); });
    source_->BindFileChoice(kFromFile, kObjectList, [this](QLineEdit* path) {
        QString chosen;
        // The copies are kept beside their images: the image's folder once one is named.
        const QString near = path->text().isEmpty() ? ImagePath() : path->text();
        if (volume::GetOpenFileNameNoHistory(BackupFileRequest(source_, true, near.toStdString()), chosen)) {
            path->setText(chosen);
        }
    });
    source_->SetCompleteRule([this] { return FromFile() ? !BackupFile().isEmpty() : !ObjectName().isEmpty(); });
    // Only logs the chosen source; leaving the page is never refused.
    source_->SetLeaveRule([this] {
        CV_LOG(Log(), "Restore from %s: %s\n", FromFile() ? "File" : "Electronic key",
               (FromFile() ? BackupFile() : ObjectName()).toUtf8().constData());
        return true;
    });
}

// Clears the list first, so repeated clicks do not duplicate names. With no names, the source
// falls back to the file option and takes focus. Otherwise the first name is selected and the page
// is told to re-check completion.
void HeaderRestoreWizard::FillObjects() {
    auto* list = source_->Control<QComboBox>(kObjectList);
    list->clear();
    std::vector<std::string> names;
    if (services_.objects != nullptr && services_.objects->List(names)) {
        for (const std::string& name : volume::HeaderObjectUserNames(names))
            list->addItem(QString::fromStdString(name));
    }
    if (list->count() == 0) {
        auto* fromFile = source_->Control<QRadioButton>(kFromFile);
        fromFile->setChecked(true);
        fromFile->setFocus();
        return;
    }
    list->setCurrentIndex(0);
    source_->Changed();
}

void HeaderRestoreWizard::BuildTargetPage() {
    target_ = new HeaderWizardPage(2418, "STR_RESTORE_TT", "STR_RESTORE_ST3", kRestoreSidePicture);
    setPage(kTarget, target_);
    auto* path = target_->Control<QLineEdit>(kPathEdit);
    auto* browse = target_->Control<QPushButton>(kBrowse);
    if (!path || !browse) return;
    // Each edit of the path re-evaluates the complete rule, which only asks for a non-empty path.
    QObject::connect(path, &QLineEdit::textChanged, target_, [this] { target_->Changed(); });
    QObject::connect(browse, &QPushButton::clicked, target_, [this, path] { volume::BrowseForImage(target_, path); });
    target_->SetCompleteRule([this] { return !ImagePath().isEmpty(); });
}

void HeaderRestoreWizard::BuildSummaryPage() {
    summary_ = new HeaderWizardPage(2417, "STR_RESTORE_TT", "STR_RESTORE_ST4", nullptr);
    summary_->setCommitPage(true);
    setPage(kSummary, summary_);
    summary_->SetEnterAction([this] {
        if (auto* info = summary_->Control<QLabel>(kInfo)) {
            const QString planned =
                QString::fromStdString(volume::PlannedHeaderSave(ImagePath().toStdString()).string());
            info->setText(FormatText(FromFile() ? "STR_RESTORE_INFO1" : "STR_RESTORE_INFO2", ImagePath(),
                                     FromFile() ? BackupFile() : ObjectName()) +
                          "\n\n" + FormatText("STR_RESTORE_SAVE_INFO", planned));
        }
    });
    summary_->SetLeaveRule([this] { return PerformRestore(); });
}

void HeaderRestoreWizard::BuildFinishPage() {
    finish_ = new HeaderWizardPage(2419, "STR_RESTORE_TT", "STR_RESTORE_ST5", kRestoreSidePicture);
    setPage(kFinish, finish_);
    finish_->SetEnterAction([this] {
        if (auto* info = finish_->Control<QLabel>(kInfo)) {
            // saved_ is set by PerformRestore before this page can be entered.
            info->setText(FormatText("STR_RESTORE_SAVED", QString::fromStdString(saved_.string())));
        }
    });
}

bool HeaderRestoreWizard::FromFile() const { return source_->Chosen(kFromFile); }
QString HeaderRestoreWizard::BackupFile() const { return source_->EditText(kPathEdit); }
QString HeaderRestoreWizard::ObjectName() const { return source_->SelectedText(kObjectList); }
QString HeaderRestoreWizard::ImagePath() const { return target_->EditText(kPathEdit); }

bool HeaderRestoreWizard::ReadCopy(std::vector<uint8_t>& block) const {
    // A token read failure always shows the general failure text.
    if (!FromFile()) {
        // The token layer says what failed.
        if (services_.objects != nullptr &&
            volume::ReadHeaderObject(*services_.objects, ObjectName().toStdString(), block)) {
            return true;
        }
        ShowRefusal("STR_RESTORE_FAILED");
        return false;
    }
    // Missing file or path, a symbolic link, and wrong-size data each get their own text; any
    // other error reads as unreadable.
    switch (volume::ReadBackupFile(BackupFile().toStdString(), block)) {
        case win32::kSuccess: return true;
        case win32::kFileNotFound:
        case win32::kPathNotFound: ShowRefusal("STR_RESTORE_COPY_MISSING"); break;
        case win32::kStoppedOnSymlink: ShowRefusal("STR_RESTORE_COPY_LINK"); break;
        case win32::kInvalidData: ShowRefusal("STR_RESTORE_COPY_SIZE"); break;
        default: ShowRefusal("STR_RESTORE_COPY_UNREADABLE"); break;
    }
    return false;
}

bool HeaderRestoreWizard::PerformRestore() {
    std::vector<uint8_t> block;
    if (!ReadCopy(block)) return false;
    const std::string image = ImagePath().toStdString();
    volume::HeaderRestoreResult result = volume::RestoreImageHeader(image, block);
    // A copy from another image is written only after a yes. The retry passes otherImage, and its
    // result replaces the first, so the status check below sees the retry.
    if (result.status == volume::RestoreStatus::kOtherImage) {
        const int answer = volume::ShowBox({ProgramQText("STR_RESTORE_OTHER_IMAGE").toStdString(),
                                            ProgramQText("STR_RESTORE_TITLE").toStdString(), volume::BoxIcon::kWarning,
                                            volume::BoxButtons::kYesNo});
        if (answer != volume::kIdYes) {
            CV_LOG(Log(), "User decided not to restore a copy of another image\n");
            return false;
        }
        CV_LOG(Log(), "User restores a copy of another image: the image's header is damaged\n");
        result = volume::RestoreImageHeader(image, block, {.otherImage = true});
    }
    if (result.status != volume::RestoreStatus::kRestored) {
        ShowRefusal(RefusalText(result.status));
        return false;
    }
    // Kept for the finish page's text and for the log line below.
    saved_ = result.saved;
    if (FromFile()) {
        CV_LOG(UserLogger(), "Container header has been restored from file '%s'\n", BackupFile().toUtf8().constData());
    } else {
        CV_LOG(UserLogger(), "Container header has been restored from electronic key\n");
    }
    CV_LOG(UserLogger(), "The header it replaced is saved in '%s'\n", saved_.c_str());
    return true;
}

void RunHeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services) {
    // Like the backup wizard, it runs modally on the stack.
    HeaderRestoreWizard wizard(parent, services);
    wizard.exec();
}

}  // namespace cv::hub

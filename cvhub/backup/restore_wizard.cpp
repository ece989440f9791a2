#include "cvhub/backup/restore_wizard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "cvhub/backup/wizard_chrome.h"
#include "cvhub/backup/wizard_page.h"
#include "cvhub/startup/startup_steps.h"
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
    setPage(kFinish, new HeaderWizardPage(2419, "STR_RESTORE_TT", "STR_RESTORE_ST5", kRestoreSidePicture));
}

void HeaderRestoreWizard::BuildSourcePage() {
    source_ = new HeaderWizardPage(2420, "STR_RESTORE_TT", "STR_RESTORE_ST2", kRestoreSidePicture);
    setPage(kSource, source_);
    auto* fromFile = source_->Control<QRadioButton>(kFromFile);
    auto* fromObject = source_->Control<QRadioButton>(kFromObject);
    if (!fromFile || !fromObject) return;
    fromFile->setChecked(true);
    fromObject->setEnabled(services_.objects != nullptr);
    QObject::connect(fromObject, &QRadioButton::clicked, source_, [this] { FillObjects(); });
    source_->BindFileChoice(kFromFile, kObjectList, [this](QLineEdit* path) {
        QString chosen;
        if (volume::GetOpenFileNameNoHistory(BackupFileRequest(source_, true), chosen)) path->setText(chosen);
    });
    source_->SetCompleteRule([this] { return FromFile() ? !BackupFile().isEmpty() : !ObjectName().isEmpty(); });
    source_->SetLeaveRule([this] {
        CV_LOG(Log(), "Restore from %s: %s\n", FromFile() ? "File" : "Electronic key",
               (FromFile() ? BackupFile() : ObjectName()).toUtf8().constData());
        return true;
    });
}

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
            info->setText(FormatText(FromFile() ? "STR_RESTORE_INFO1" : "STR_RESTORE_INFO2", ImagePath(),
                                     FromFile() ? BackupFile() : ObjectName()));
        }
    });
    summary_->SetLeaveRule([this] { return PerformRestore(); });
}

bool HeaderRestoreWizard::FromFile() const { return source_->Chosen(kFromFile); }
QString HeaderRestoreWizard::BackupFile() const { return source_->EditText(kPathEdit); }
QString HeaderRestoreWizard::ObjectName() const { return source_->SelectedText(kObjectList); }
QString HeaderRestoreWizard::ImagePath() const { return target_->EditText(kPathEdit); }

bool HeaderRestoreWizard::PerformRestore() {
    std::vector<uint8_t> block;
    bool done = false;
    if (FromFile()) {
        done = volume::ReadBackupFile(BackupFile().toStdString(), block) == 0;
    } else {
        done = services_.objects != nullptr &&
               volume::ReadHeaderObject(*services_.objects, ObjectName().toStdString(), block);
    }
    done = done && volume::RestoreImageHeader(ImagePath().toStdString(), block) == 0;
    if (!done) {
        volume::ShowBox({ProgramQText("STR_RESTORE_FAILED").toStdString(),
                         ProgramQText("STR_RESTORE_TITLE").toStdString(), volume::BoxIcon::kError,
                         volume::BoxButtons::kOk});
        return false;
    }
    if (FromFile()) {
        CV_LOG(UserLogger(), "Container header has been restored from file '%s'\n", BackupFile().toUtf8().constData());
    } else {
        CV_LOG(UserLogger(), "Container header has been restored from electronic key\n");
    }
    return true;
}

void RunHeaderRestoreWizard(QWidget* parent, const HeaderWizardServices& services) {
    HeaderRestoreWizard wizard(parent, services);
    wizard.exec();
}

}  // namespace cv::hub

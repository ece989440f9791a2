#include "cvhub/backup/wizard_chrome.h"

#include <QWizard>

#include <string>

#include "cvhub/backup/wizard_page.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {

void SetUpHeaderWizard(QWizard& wizard, const char* titleKey) {
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setOption(QWizard::NoBackButtonOnLastPage);
    wizard.setOption(QWizard::NoCancelButtonOnLastPage);
    wizard.setWindowTitle(ProgramQText(titleKey));
    // The summary page does the work as Next leaves it.
    wizard.setButtonText(QWizard::CommitButton, wizard.buttonText(QWizard::NextButton));
    wizard.setButtonText(QWizard::CancelButton, ProgramQText("STR_BUTTON_CANCEL"));
}

volume::OpenFileRequest BackupFileRequest(QWidget* owner, bool mustExist) {
    volume::OpenFileRequest request;
    request.owner = owner;
    request.filter = ProgramQText("STR_WA_BACKUP_FILTER_STRING");
    request.defaultSuffix = QStringLiteral("bcp");
    request.mustExist = mustExist;
    if (std::string folder; volume::GetLastBackupDir(folder)) request.folder = QString::fromStdString(folder);
    return request;
}

}  // namespace cv::hub

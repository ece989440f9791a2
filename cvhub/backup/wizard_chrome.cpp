#include "cvhub/backup/wizard_chrome.h"

#include <QIcon>
#include <QPixmap>
#include <QWizard>

#include <string>

#include "cvhub/backup/wizard_page.h"
#include "cvhub/skin/skin_resources.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {

void SetUpHeaderWizard(QWizard& wizard, const char* titleKey, const char* picture) {
    wizard.setWizardStyle(QWizard::ModernStyle);
    wizard.setOption(QWizard::NoBackButtonOnLastPage);
    wizard.setOption(QWizard::NoCancelButtonOnLastPage);
    wizard.setWindowTitle(ProgramQText(titleKey));
    wizard.setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    wizard.setPixmap(QWizard::LogoPixmap, QPixmap::fromImage(LanguageBitmap(picture)));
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

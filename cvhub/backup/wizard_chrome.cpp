/*
 * Gives the header wizards their shared frame and their file browsing. SetUpHeaderWizard sets the
 * style, caption, icon, header picture, button texts and help action on a wizard that already
 * exists. BackupFileRequest fills in a browse request for a backup file. Neither keeps any state
 * between calls.
 */
#include "cvhub/backup/wizard_chrome.h"

#include <QIcon>
#include <QPixmap>
#include <QWizard>

#include <filesystem>
#include <string>

#include "cvhub/backup/wizard_page.h"
#include "cvhub/dialogs/wizard_help.h"
#include "cvhub/skin/skin_resources.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"
#include "widgets/help_viewer.h"

namespace cv::hub {

void SetUpHeaderWizard(QWizard& wizard, const char* titleKey, const char* picture) {
    wizard.setWizardStyle(QWizard::ModernStyle);
    // On the last page only Finish is left, because Back and Cancel are both removed.
    wizard.setOption(QWizard::NoBackButtonOnLastPage);
    wizard.setOption(QWizard::NoCancelButtonOnLastPage);
    wizard.setWindowTitle(ProgramQText(titleKey));
    wizard.setWindowIcon(QIcon(QStringLiteral(":/icons/128.png")));
    wizard.setPixmap(QWizard::LogoPixmap, QPixmap::fromImage(LanguageBitmap(picture)));
    // The summary page does the work as Next leaves it.
    wizard.setButtonText(QWizard::CommitButton, wizard.buttonText(QWizard::NextButton));
    wizard.setButtonText(QWizard::CancelButton, ProgramQText("STR_BUTTON_CANCEL"));
    // The help action captures the wizard by reference, so it must not outlive the wizard. It logs
    // the caption and opens the shared help topic in the help file named by the language texts.
    AddWizardHelp(wizard, [&wizard] {
        CV_LOG(volume::ProgramLogger(), "User wants to see help on the %s wizard\n",
               wizard.windowTitle().toUtf8().constData());
        volume::ShowHtmlHelp(&wizard, volume::ProgramTextMap().Get("STR_HELP_FILE"), kHeaderWizardsHelpTopic, 0);
    });
}

volume::OpenFileRequest BackupFileRequest(QWidget* owner, bool mustExist, const std::string& near) {
    volume::OpenFileRequest request;
    request.owner = owner;
    request.filter = ProgramQText("STR_WA_BACKUP_FILTER_STRING");
    request.defaultSuffix = QStringLiteral("bcp");
    request.mustExist = mustExist;
    std::error_code error;
    // For example, a near of "/data/disk.img" gives "/data". An empty near gives an empty path,
    // which the empty check below keeps from being tested.
    const std::filesystem::path nearFolder = std::filesystem::path(near).parent_path();
    // The error_code overload does not throw. A missing or unreadable folder just counts as not a
    // directory.
    if (!near.empty() && std::filesystem::is_directory(nearFolder, error)) {
        request.folder = QString::fromStdString(nearFolder.string());
    } else if (std::string folder; volume::GetLastBackupDir(folder)) {
        request.folder = QString::fromStdString(folder);
    }
    return request;
}

}  // namespace cv::hub

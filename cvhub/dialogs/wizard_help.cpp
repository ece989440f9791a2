// The help of a wizard: its Help button and F1 show the same page.
#include "cvhub/dialogs/wizard_help.h"

#include <QKeySequence>
#include <QShortcut>
#include <QWizard>

#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {

void AddWizardHelp(QWizard& wizard, std::function<void()> show) {
    wizard.setOption(QWizard::HaveHelpButton, true);
    wizard.setButtonText(QWizard::HelpButton, ProgramQText("STR_BUTTON_HELP"));
    QObject::connect(&wizard, &QWizard::helpRequested, &wizard, show);
    auto* f1 = new QShortcut(QKeySequence::HelpContents, &wizard);
    QObject::connect(f1, &QShortcut::activated, &wizard, std::move(show));
}

}  // namespace cv::hub

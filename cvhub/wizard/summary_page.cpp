/*
 * Shows a read-only summary of the request on the final page. On Finish it calls the creation
 * callback held in the shared wizard state. A failed creation keeps the wizard open on this page,
 * while success, or having no callback at all, marks the wizard finished.
 */
#include <QPlainTextEdit>
#include <QWizard>

#include "cvhub/wizard/wizard_pages.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr int kSummaryEdit = 1114;

}  // namespace

SummaryPage::SummaryPage(WizardState& state) : WizardPage(state, 5, state.firstTime ? 1121 : 104) {
    setFinalPage(true);
}

void SummaryPage::initializePage() {
    if (auto* edit = qobject_cast<QPlainTextEdit*>(Control(kSummaryEdit))) {
        edit->setReadOnly(true);
        edit->setPlainText(QString::fromStdString(SummaryText(request(), state_.chosenNames)));
    }
}

bool SummaryPage::validatePage() {
    CV_LOG(volume::ProgramLogger(), "User now wants to finish creation of the image\n");
    if (state_.create && !state_.create(wizard())) {
        CV_LOG(volume::ProgramLogger(), "The image was not created: the wizard stays open\n");
        return false;
    }
    state_.finished = true;
    return true;
}

}  // namespace cv::hub

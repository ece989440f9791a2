/*
 * Builds each wizard page from its dialog template. The form is loaded, laid out edge to edge,
 * translated, skinned with the side picture for the page's place, and given title and subtitle
 * texts keyed by that place. Control looks up controls by id on that form and gives null when the
 * template did not load.
 */
#include "cvhub/wizard/wizard_page.h"

#include <QVBoxLayout>

#include "cvhub/dialogs/wizard_skin.h"
#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {

std::string SidePictureOf(bool firstTime, int index) {
    // The first-time type counts its pictures from the welcome page, the
    // casual one from the image file page.
    return firstTime ? "WizardFirst" + std::to_string(index + 1) + ".bmp"
                     : "WizardCreate" + std::to_string(index) + ".bmp";
}

WizardPage::WizardPage(WizardState& state, int index, int templateId)
    : state_(state), form_(dialogs::LoadDialogTemplate(templateId, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (form_ != nullptr) {
        layout->addWidget(form_);
        volume::LngTranslateDialog(form_, templateId);
    }
    SkinWizardForm(form_, SidePictureOf(state.firstTime, index).c_str());
    // Index 2, for example, reads STR_PAGE2_TITLE and STR_PAGE2_SUBTITLE.
    const std::string page = "STR_PAGE" + std::to_string(index);
    setTitle(ProgramQText((page + "_TITLE").c_str()));
    setSubTitle(ProgramQText((page + "_SUBTITLE").c_str()));
}

void WizardPage::paintEvent(QPaintEvent* event) {
    // The default painting runs only when PaintWizardBackground returns false.
    if (!PaintWizardBackground(this)) QWizardPage::paintEvent(event);
}

QWidget* WizardPage::Control(int id) const { return form_ != nullptr ? dialogs::ControlById(form_, id) : nullptr; }

}  // namespace cv::hub

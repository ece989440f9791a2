#include "cvhub/wizard/wizard_page.h"

#include <QVBoxLayout>

#include "cvhub/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {

WizardPage::WizardPage(WizardState& state, int index, int templateId)
    : state_(state), form_(dialogs::LoadDialogTemplate(templateId, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (form_ != nullptr) {
        layout->addWidget(form_);
        LngTranslateDialog(form_, templateId);
    }
    const std::string page = "STR_PAGE" + std::to_string(index);
    setTitle(ProgramQText((page + "_TITLE").c_str()));
    setSubTitle(ProgramQText((page + "_SUBTITLE").c_str()));
}

QWidget* WizardPage::Control(int id) const { return form_ != nullptr ? dialogs::ControlById(form_, id) : nullptr; }

}  // namespace cv::hub

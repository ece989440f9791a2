#pragma once
// A page of the creation wizard: its dialog template (first-time or casual
// form), translated when the page is made, with the header texts of its
// place in the wizard.
#include <QWizardPage>

#include "cvhub/wizard/wizard_state.h"
#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {

class WizardPage : public QWizardPage {
public:
    // `index` is the page's place (0 welcome ... 5 summary).
    WizardPage(WizardState& state, int index, int templateId);

    QWidget* Control(int id) const;
    QWidget* form() const { return form_; }

protected:
    WizardState& state_;
    ImageCreateRequest& request() const { return *state_.request; }

private:
    QWidget* form_;
};


}  // namespace cv::hub

#pragma once
// A page of the creation wizard: its dialog template (first-time or casual
// form), translated when the page is made, with the header texts of its
// place in the wizard.
#include <QWizardPage>

#include <string>

#include "cvhub/wizard/wizard_state.h"
#include "cvhub/dialogs/program_qtext.h"

namespace cv::hub {

// The side picture of a page of the first-time ("WizardFirst1.bmp" for the
// welcome page) or the casual type ("WizardCreate1.bmp" for the image file).
std::string SidePictureOf(bool firstTime, int index);

class WizardPage : public QWizardPage {
public:
    // `index` is the page's place (0 welcome ... 5 summary).
    WizardPage(WizardState& state, int index, int templateId);

    QWidget* Control(int id) const;
    QWidget* form() const { return form_; }
    // The page's title in the user's language: the wizard's caption while
    // the page is shown.
    QString caption() const { return form_ != nullptr ? form_->windowTitle() : QString(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    WizardState& state_;
    volume::ImageCreateRequest& request() const { return *state_.request; }

private:
    QWidget* form_;
};

}  // namespace cv::hub

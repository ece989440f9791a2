#pragma once
// The help of a wizard: its Help button and F1 show the same page.
#include <functional>

class QWizard;

namespace cv::hub {

// Adds the Help button (labelled "STR_BUTTON_HELP") and makes it and F1
// call `show`.
void AddWizardHelp(QWizard& wizard, std::function<void()> show);

}  // namespace cv::hub

#include <QCheckBox>

#include "cvhub/wizard/wizard_pages.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {

inline constexpr int kShowAgainBox = 1115;

WelcomePage::WelcomePage(WizardState& state) : WizardPage(state, 0, 1026) {
    volume::SetRunFirstTimeWizard(1);
    if (auto* box = qobject_cast<QCheckBox*>(Control(kShowAgainBox))) {
        box->setChecked(true);
        connect(box, &QCheckBox::toggled, this, [](bool on) { volume::SetRunFirstTimeWizard(on ? 1 : 0); });
    }
}

}  // namespace cv::hub

#include <QCheckBox>

#include "cvhub/wizard/wizard_pages.h"
#include "platform/base/last_error.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

inline constexpr int kShowAgainBox = 1115;

// Stores whether the wizard comes at the next start. A failed write is never
// lost: the box stays unticked, the log says why, and a user's click on the
// box is answered with a message (at the page's first write nobody asked, so
// no message stands in front of the wizard).
bool StoreRunAtStart(bool run, bool userAsked) {
    const uint32_t error = volume::SetRunFirstTimeWizard(run ? 0 : 1);
    if (error == 0) return true;
    CV_LOG(volume::ProgramLogger(), "Cannot store whether the first-time wizard comes at the next start: error %u\n",
           error);
    if (!userAsked) return false;
    SetLastError(error);
    volume::ShowLastErrorMessage(volume::ProgramTextMap().Get("STR_CANT_STORE_FIRST_WIZARD"));
    return false;
}

}  // namespace

WelcomePage::WelcomePage(WizardState& state) : WizardPage(state, 0, 1026) {
    const bool stored = StoreRunAtStart(false, false);
    if (auto* box = qobject_cast<QCheckBox*>(Control(kShowAgainBox))) {
        box->setChecked(stored);
        connect(box, &QCheckBox::toggled, this, [box](bool on) {
            if (StoreRunAtStart(!on, true)) return;
            const QSignalBlocker quiet(box);  // the box shows what is stored
            box->setChecked(!on);
        });
    }
}

}  // namespace cv::hub

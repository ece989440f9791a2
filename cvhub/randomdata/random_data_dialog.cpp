/*
 * Drives the random data dialog from its messages. On init it translates the form, starts a
 * RandomPoints run over the bar's range and disables OK. Each mouse move records the event's id as
 * a position word, then moves the bar or enables OK as the returned Step says. A command closes
 * the dialog with OK only once RandomPoints has enabled OK, while Cancel and the system close end
 * it with code 2.
 */
#include "cvhub/randomdata/random_data_dialog.h"

#include <QDialog>
#include <QLayout>
#include <QProgressBar>

#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

// These are the command ids of the OK and Cancel buttons, and they are also the result codes given
// to EndDialog.
constexpr int kOk = 1;
constexpr int kCancel = 2;

}  // namespace

int CRndGenDlg::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog: {
            volume::LngTranslateDialog(Form(), kTemplate);
            // Without a bar the run counts over 0 to 100, so the steps still come and OK can still
            // be enabled.
            auto* bar = qobject_cast<QProgressBar*>(Control(kBar));
            // The bar's range is read once and kept for the run.
            points_.Begin(bar != nullptr ? bar->minimum() : 0, bar != nullptr ? bar->maximum() : 100);
            if (bar != nullptr) bar->setValue(0);
            if (QWidget* ok = Control(kOk)) ok->setEnabled(false);
            TrackMouseMoves();
            break;
        }
        case DialogMessage::kMouseMove: {
            const RandomPoints::Step step = points_.OnMove(uint32_t(event.id));
            if (auto* bar = qobject_cast<QProgressBar*>(Control(kBar)); bar != nullptr && step.barMoved) {
                bar->setValue(step.bar);
            }
            if (QWidget* ok = Control(kOk); ok != nullptr && step.enableOk) ok->setEnabled(true);
            break;
        }
        case DialogMessage::kCommand:
            // Enter reaches the dialog as OK even while its button is off.
            if (event.id == kOk && points_.okEnabled()) EndDialog(kOk);
            if (event.id == kCancel) EndDialog(kCancel);
            break;
        case DialogMessage::kSysClose: EndDialog(kCancel); break;
        default: break;
    }
    return 0;
}

}  // namespace cv::hub

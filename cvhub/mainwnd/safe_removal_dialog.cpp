/*
 * Runs the safe-removal dialog's messages: on opening it translates itself, dresses itself for the
 * new interface and starts a 200 ms timer; each tick ends it with 1 once the safe-removal flag is
 * cleared. The buttons with ids 1 and 2 end it with their id, and the system close ends it with 2.
 */
#include "cvhub/mainwnd/safe_removal_dialog.h"

#include <QDialog>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/textures.h"
#include "widgets/translation/lng_translate_dialog.h"

namespace cv::hub {
namespace {

constexpr int kTimer = 1;
constexpr int kHeader = 344;
constexpr int kTexture = 372;

}  // namespace

int SafeRemovalDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog:
            volume::LngTranslateDialog(Form(), kTemplate);
            if (UseNewInterface()) DressDialog(Form(), window(), kHeader, kTexture);
            StartTimer(kTimer, 200);
            return 1;
        case DialogMessage::kTimer:
            if (!SafeRemovalFlag()) EndDialog(1);
            return 0;
        case DialogMessage::kCommand:
            if (event.id == 1 || event.id == 2) EndDialog(event.id);
            return 0;
        case DialogMessage::kSysClose: EndDialog(2); return 0;
        case DialogMessage::kEraseBackground:
            // With the old interface 0 leaves the background to the default painting.
            if (!UseNewInterface()) return 0;
            Textures_PaintBackground(window(), *event.painter, kHeader, kTexture);
            return 1;
        default: return 0;
    }
}

}  // namespace cv::hub

/*
 * Sets up wizard pages for whichever interface UseNewInterface reports: SkinWizardForm fills or
 * hides the side picture and, with the new interface, gives the form the dialog brush;
 * PaintWizardBackground paints the textured background or returns false so the caller keeps the
 * style's own.
 */
#include "cvhub/dialogs/wizard_skin.h"

#include <QLabel>
#include <QPainter>

#include "cvhub/common/program_flags.h"
#include "cvhub/skin/skin_resources.h"
#include "cvhub/skin/textures.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {
namespace {

constexpr int kWizardTexture = 364;
constexpr int kSidePicture = 3057;

}  // namespace

void SkinWizardForm(QWidget* form, const char* sidePicture, const std::filesystem::path& programFolder) {
    if (form == nullptr) return;
    if (auto* side = qobject_cast<QLabel*>(dialogs::ControlById(form, kSidePicture))) {
        const QImage picture =
            UseNewInterface() || sidePicture == nullptr ? QImage() : LanguageBitmap(sidePicture, programFolder);
        if (picture.isNull()) {
            side->hide();
        } else {
            side->setPixmap(QPixmap::fromImage(picture));
        }
    }
    if (UseNewInterface()) ApplyDialogBrush(form);
}

bool PaintWizardBackground(QWidget* page) {
    if (!UseNewInterface()) return false;
    QPainter painter(page);
    Textures_PaintBackground(page, painter, kNoPicture, kWizardTexture);
    return true;
}

}  // namespace cv::hub

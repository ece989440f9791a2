#include "cvhub/options/options_page.h"

#include <QPainter>
#include <QVBoxLayout>

#include "cvhub/skin/textures.h"

#include "cvhub/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {
namespace {

constexpr int kPageTexture = 331;

}  // namespace

QWidget* OptionsPage::LoadTemplate(int templateId) {
    QWidget* form = dialogs::LoadDialogTemplate(templateId, this);
    if (form == nullptr) return nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    LngTranslateDialog(form, templateId);
    return form;
}

void OptionsPage::DressHeader(int headerId) {
    headerId_ = headerId;
    ReserveHeaderSpace(this, headerId);
    ApplyDialogBrush(this);
    update();
}

void OptionsPage::paintEvent(QPaintEvent* event) {
    if (headerId_ == kNoPicture) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    Textures_PaintBackground(this, painter, headerId_, kPageTexture);
}

}  // namespace cv::hub

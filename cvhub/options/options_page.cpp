#include "cvhub/options/options_page.h"

#include <QVBoxLayout>

#include "cvhub/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {

QWidget* OptionsPage::LoadTemplate(int templateId) {
    QWidget* form = dialogs::LoadDialogTemplate(templateId, this);
    if (form == nullptr) return nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    LngTranslateDialog(form, templateId);
    return form;
}

}  // namespace cv::hub

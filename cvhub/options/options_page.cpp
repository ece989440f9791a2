/*
 * Builds the frame every options page shares. A page loads its dialog template into a margin-free
 * vertical layout that fills the page. When this user may not write the machine's settings, it can
 * then disable the controls that store them and insert a note at the top of that same layout. With
 * the new interface it paints its header picture over a texture instead of the style's background.
 * LockMachineControls relies on LoadTemplate having given the page a QBoxLayout; without one, the
 * note is made but never placed in a layout.
 */
#include "cvhub/options/options_page.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

#include "cvhub/common/program_text.h"
#include "cvhub/options/general_options.h"
#include "cvhub/options/options_settings.h"
#include "cvhub/skin/textures.h"

#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"

namespace cv::hub {
namespace {

constexpr int kPageTexture = 331;
constexpr int kNoteMargin = 9;

}  // namespace

// Returns null before any layout is made, so a page whose template is missing has no layout.
// Translation runs once the form is in place and gets the same template id.
QWidget* OptionsPage::LoadTemplate(int templateId) {
    QWidget* form = dialogs::LoadDialogTemplate(templateId, this);
    if (form == nullptr) return nullptr;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    volume::LngTranslateDialog(form, templateId);
    return form;
}

void OptionsPage::LockMachineControls(const GeneralOptions& options, QWidget* form, std::initializer_list<int> ids) {
    // Administrators keep every control. A null form means no template was loaded, so nothing is
    // locked and no note is shown.
    if (form == nullptr || IsUserAdmin(options)) return;
    if (ids.size() == 0) form->setEnabled(false);
    // A disabled form keeps its controls disabled whatever the page's own
    // enabling rules say; the controls named alone are ones those rules
    // never touch.
    for (int id : ids) {
        if (QWidget* control = dialogs::ControlById(form, id)) control->setEnabled(false);
    }
    auto* note = new QLabel(QString::fromStdString(ProgramText("STR_NOT_ADMIN")), this);
    note->setObjectName(QString::fromLatin1(kRootOnlyNoteName));
    note->setWordWrap(true);
    note->setContentsMargins(kNoteMargin, kNoteMargin, kNoteMargin, 0);  // in line with the form's controls
    // Index 0 puts the note above the form that LoadTemplate added as the layout's only item.
    if (auto* layout = qobject_cast<QBoxLayout*>(this->layout())) layout->insertWidget(0, note);
}

// Stores the picture id for paintEvent, then asks for a repaint so the new look shows at once.
void OptionsPage::DressHeader(int headerId) {
    headerId_ = headerId;
    ReserveHeaderSpace(this, headerId);
    ApplyDialogBrush(this);
    update();
}

void OptionsPage::paintEvent(QPaintEvent* event) {
    // Until DressHeader stores a picture, the page paints as a plain QWidget.
    if (headerId_ == kNoPicture) {
        QWidget::paintEvent(event);
        return;
    }
    QPainter painter(this);
    Textures_PaintBackground(this, painter, headerId_, kPageTexture);
}

}  // namespace cv::hub

/*
 * Sets a dialog's texts from the program's language map. It looks up the template's row in the
 * dialog text table and sets the window title from the row's caption key. It then walks the row's
 * controls in table order, finding each by id and setting its text from that control's key. The
 * return value reflects only the last step taken.
 */
#include "widgets/translation/lng_translate_dialog.h"

#include <QString>
#include <QWidget>

#include <cstdint>

#include "widgets/translation/dialog_text_table.h"
#include "platform/dialogs/dialog_template.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

QString TextOf(const std::string& key) { return QString::fromUtf8(volume::ProgramTextMap().Get(key.c_str())); }

}  // namespace

int LngTranslateDialog(QWidget* dialog, int templateId) {
    CLogger& log = volume::ProgramLogger();
    CV_LOG(log, "Translating: Window = %08X, ID = %d\n",
           static_cast<unsigned>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dialog))), templateId);
    const DialogTextRow* row = FindDialogTextRow(templateId);
    if (row == nullptr || dialog == nullptr) {
        CV_LOG(log, "Failed to translate: unknown ID = %d\n", templateId);
        return 0;
    }
    int result = 0;
    if (row->prefix != nullptr) {
        dialog->setWindowTitle(TextOf(row->CaptionKey()));
        result = 1;
    }
    for (const ControlText& control : row->controls) {
        QWidget* widget = dialogs::ControlById(dialog, control.controlId);
        // Overwritten for each control, so a found control after a missing one brings back 1. A
        // missing last control gives 0 even when the caption and earlier texts were set.
        result = widget != nullptr ? 1 : 0;
        if (widget != nullptr) dialogs::SetControlText(widget, TextOf(row->KeyOf(control)));
    }
    return result;
}

}  // namespace cv::volume

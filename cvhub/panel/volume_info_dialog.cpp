/*
 * Shows a mounted disk's volume information in a dialog, from a PanelDisk copied in at
 * construction. On init it translates the template's texts and then writes each algorithm's name
 * and key size, and the file system, into the controls by id. Command 2 or the system close ends
 * the dialog with 2, and the help button opens the help page.
 */
#include "cvhub/panel/volume_info_dialog.h"

#include <QDialog>

#include "widgets/translation/lng_translate_dialog.h"
#include "platform/dialogs/dialog_template.h"
#include "widgets/help_viewer.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

// Control ids in the dialog template that ShowInformation fills in.
enum Control {
    kKeyAlgo = 1132,
    kKeyBits = 1133,
    kDataAlgo = 1134,
    kDataBits = 1135,
    kHash = 1136,
    kFileSystem = 1137,
    kHelp = 9,
};
// Shown in both key fields when the disk has no key algorithm. A missing data or hash algorithm
// leaves its fields blank instead.
constexpr const char* kUnknownKey = "--------";

}  // namespace

int VolumeInfoDialog::HandleMessage(const DialogEvent& event) {
    switch (event.message) {
        case DialogMessage::kInitDialog:
            volume::LngTranslateDialog(Form(), kTemplate);
            ShowInformation();
            return 1;
        case DialogMessage::kCommand:
            // The close command: it ends the dialog and falls through to the help check, which
            // does not match.
            if (event.id == 2) EndDialog(2);
            if (event.id == kHelp) {
                volume::ShowHtmlHelp(window(), volume::ProgramTextMap().Get("STR_HELP_FILE"), "1.1.html", 0);
            }
            return 0;
        case DialogMessage::kSysClose: EndDialog(2); return 0;
        default: return 0;
    }
}

// Any of the data, key and hash algorithm pointers may be null, and each field is set whether or
// not it is. For example, a null key algorithm puts kUnknownKey in both key fields.
void VolumeInfoDialog::ShowInformation() {
    const auto set = [this](int id, const std::string& text) {
        dialogs::SetControlText(Control(id), QString::fromStdString(text));
    };
    const DiskAlgorithms& algorithms = disk_.algorithms;
    set(kDataAlgo, algorithms.data ? algorithms.data->name : std::string());
    set(kDataBits, algorithms.data ? std::to_string(algorithms.data->keyBits) : std::string());
    set(kKeyAlgo, algorithms.key ? algorithms.key->name : kUnknownKey);
    set(kKeyBits, algorithms.key ? std::to_string(algorithms.key->keyBits) : kUnknownKey);
    set(kHash, algorithms.hash ? algorithms.hash->name : std::string());
    set(kFileSystem, disk_.fileSystem);
}

}  // namespace cv::hub

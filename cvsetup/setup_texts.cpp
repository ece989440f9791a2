// The installer extension's string table (English only, as it ships).
#include "cvsetup/setup_texts.h"

namespace cv::setup {

// Maps each id of setup_texts.h to its English text; any other id falls to the default and yields
// an empty view.
std::string_view SetupText(int id) {
    switch (id) {
        case kCaptionText: return "Cryvane Setup";
        case kPreviousInstallationText:
            // The prompt test matches this text exactly, double space included.
            return "Previous installation of Cryvane\u00ae  was found. It`s recommended to uninstall current version "
                   "and then install the new one. Do you wish to continue?";
        case kDisksMountedText: return "Encrypted disks are mounted. Dismount them and run the installation again.";
        case kShellLibraryText: return "Qt 6 or newer must be installed (libQt6Widgets.so.6) to run Cryvane.";
        default: return {};
    }
}

}  // namespace cv::setup

#pragma once
// Opening the key manager and the token settings of libcvwarden.so, the
// library in the program's own folder, loaded by its full path. The image
// history is cleared before and after, as around every file dialog, since
// the key manager's own file dialogs leave their history.
#include <filesystem>

class QWidget;

namespace cv::hub {

// Runs Cvwarden_Manager(owner, mode) modally; mode 0 for this program. False
// (logged, and told in an error box) when the library or its export cannot
// be had. `library` names another copy of the library (tests).
bool RunKeyManager(QWidget* owner, int mode, const std::filesystem::path& library = {});

// Runs Cvwarden_Settings(owner) modally. True when the settings were stored;
// false when the dialog was cancelled or the library or its export cannot be
// had (logged).
bool RunTokenSettings(QWidget* owner, const std::filesystem::path& library = {});

}  // namespace cv::hub

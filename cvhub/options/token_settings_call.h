#pragma once
// Opening the token settings of libcvwarden.so, the library in the program's
// own folder, loaded by its full path.
#include <filesystem>

class QWidget;

namespace cv::hub {

// Runs Cvwarden_Settings(owner) modally. True when the settings were
// stored; false when the dialog was cancelled or the library or its export
// cannot be had (logged). `library` names another copy (tests).
bool RunTokenSettings(QWidget* owner, const std::filesystem::path& library = {});

}  // namespace cv::hub

#pragma once
// The look of a wizard page made from a dialog template. With the new
// interface the page is painted over texture 364 and the form's static texts
// take the dialog brush; with the old one the page's side picture, a bitmap
// of the language folder, fills picture control 3057.
#include <filesystem>

class QWidget;

namespace cv::hub {

// Sets up `form` for the current interface. The side picture (a file name
// such as "WizardCreate1.bmp", null for none) is looked for in the
// "Language" folder of `programFolder` (the program's folder when empty);
// the picture control is hidden when there is no picture to show.
void SkinWizardForm(QWidget* form, const char* sidePicture, const std::filesystem::path& programFolder = {});

// Paints the page's background with the new interface; false with the old
// one, whose pages keep the style's background.
bool PaintWizardBackground(QWidget* page);

}  // namespace cv::hub

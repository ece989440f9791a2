#pragma once
// Helpers the option pages share. A sheet is a dialog whose buttons carry
// the ids OK 1, Cancel 2, Help 9 and Apply 12321.
class QWidget;

namespace cv::hub {

inline constexpr int kSheetApplyButton = 12321;
inline constexpr int kSheetHelpButton = 9;

// The first step of every option page when it is created: labels its
// sheet's buttons from "STR_BUTTON_APPLY", "STR_BUTTON_CANCEL",
// "STR_BUTTON_OK" and "STR_BUTTON_HELP" and removes the sheet's
// context-help button. Returns the sheet (the page's window).
QWidget* PropertyPageSetup(QWidget* page);

// Every key release in the control also reaches its parent (the page), so a
// page sees typing in its edit fields.
void ForwardKeyUp(QWidget* control);

}  // namespace cv::hub

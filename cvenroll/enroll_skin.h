#pragma once
// The enrolment tool's look: the page's background picture (Logon133.bmp on
// the options page, Logon134.bmp on the write-key page) stretched over the
// dialog, and the command buttons drawn with Logon135.bmp (Logon136.bmp
// while pressed), from the "Language" folder beside the program. Where a
// picture is missing the dialog keeps the desktop's look.
#include <filesystem>

class QWidget;

namespace cv::enroll {

// Applies the pictures of the page (0 options, 1 write key) to the dialog.
void ApplyEnrollSkin(QWidget* dialog, const std::filesystem::path& folder, int page);

}  // namespace cv::enroll

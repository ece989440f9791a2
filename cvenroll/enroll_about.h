#pragma once
// The enrolment tool's about box (template 100): the program's icon, name,
// version and copyright, closed with OK.
class QWidget;

namespace cv::enroll {

// The about box, not yet shown; null when its template cannot be loaded.
QWidget* MakeAboutBox(QWidget* parent);

}  // namespace cv::enroll

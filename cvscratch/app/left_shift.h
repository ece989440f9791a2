#pragma once
// Whether the user holds Left Shift down on the session's display: the way to
// start one session without the temporary disk. Read from the X server's key
// state ($DISPLAY); false where there is no display or it cannot be reached.
namespace cv::scratch {

bool IsLeftShiftHeld();

}  // namespace cv::scratch

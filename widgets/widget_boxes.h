#pragma once
// The message boxes of a Qt program: QMessageBox, captioned as asked, modal
// to the whole program and owned by its active window. A box asked for on
// another thread is queued to the GUI thread and the asking thread goes on
// at once with the box's negative answer (OK for a box with OK only).
#include "volume/helpers/message_boxes.h"

namespace cv::volume {

class WidgetBoxPresenter : public BoxPresenter {
public:
    int Show(const BoxRequest& request) override;
};

// Installs one WidgetBoxPresenter for the program (after QApplication exists).
void InstallWidgetBoxes();

}  // namespace cv::volume

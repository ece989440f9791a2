#pragma once
// The control panel's window (template 305): what the main window shows on
// its "Show" command. It holds no controls yet; with the new interface it
// paints header 330 over no texture.
#include <QIcon>
#include <QWidget>

namespace cv::hub {

class ControlPanelWindow : public QWidget {
public:
    static constexpr int kTemplate = 305;
    static constexpr int kHeader = 330;

    ControlPanelWindow(const QIcon& smallIcon, const QIcon& largeIcon);

    // Shows it in front of the other windows and gives it the focus.
    void BringToFront();

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace cv::hub

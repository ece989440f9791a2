#pragma once
// The control panel's window (template 305): what the main window shows on
// its "Show" command. It holds the panel's contents (menu bar, tree of
// mounted disks, picture buttons) and, from its first activation, the thread
// that keeps the tree in step with the mounted disks; each activation
// refreshes the tree. With the new interface it paints header 330 over no
// texture.
#include <QIcon>
#include <QWidget>

#include <memory>

#include "cvhub/panel/control_panel_view.h"
#include "cvhub/panel/mounted_disks_updater.h"

namespace cv::hub {

class ControlPanelWindow : public QWidget {
public:
    static constexpr int kTemplate = 305;
    static constexpr int kHeader = 330;

    ControlPanelWindow(const QIcon& smallIcon, const QIcon& largeIcon, PanelServices services,
                       MountedDisksUpdater::Query mountedDisks);
    ~ControlPanelWindow() override;

    // Shows it in front of the other windows and gives it the focus.
    void BringToFront();
    ControlPanelView* view() const { return view_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    ControlPanelView* view_ = nullptr;
    std::unique_ptr<MountedDisksUpdater> updater_;
};

}  // namespace cv::hub

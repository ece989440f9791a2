#pragma once
// The control panel's window (template 305): what the main window shows on
// its "Show" command. It holds the panel of the interface generation (new:
// menu bar, tree of mounted disks, picture buttons, header 330 painted over
// no texture; old: the tab sheet of disk pages) and, from its first
// activation, the thread that keeps it in step with the mounted disks (the
// program's own mounts and those of other programs); each activation
// refreshes it.
#include <QIcon>
#include <QWidget>

#include <memory>

#include "cvhub/panel/control_panel_sheet.h"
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
    // A command of the panel's table, posted with its request or none.
    void OnCommand(int id, HeaderBackupRequest* request);
    // The panel of the generation in use; the other is null.
    ControlPanelView* view() const { return view_; }
    ControlPanelSheet* sheet() const { return sheet_; }

protected:
    // Closing (File > Close, Escape, the close box) hides the panel where the
    // tray icon brings it back; without one it is minimised instead, so that
    // the user is never left without a way back to it.
    void closeEvent(QCloseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    ControlPanelView* view_ = nullptr;
    ControlPanelSheet* sheet_ = nullptr;
    std::unique_ptr<MountedDisksUpdater> updater_;
};

}  // namespace cv::hub

#pragma once
// The control panel of the old interface: a tab sheet whose first page
// offers mount and create, with one page per mounted disk (CDrivePage), the
// menu bar, and Close and Help in place of the sheet's OK, Apply and Cancel.
#include <QWidget>

#include <vector>

#include "cvhub/panel/drive_page.h"
#include "cvhub/panel/panel_services.h"

class QMenuBar;
class QTabWidget;

namespace cv::hub {

class ControlPanelSheet : public QWidget {
public:
    static constexpr int kClose = 1;
    static constexpr int kApply = 12321;

    // `startPage` (may be null) becomes the first page.
    ControlPanelSheet(PanelServices services, DrivePageServices pageServices, QWidget* startPage,
                      QWidget* parent = nullptr);

    // The volume update: when the pages match the disks in order only their
    // sizes are refreshed; otherwise the drive pages are made anew and the
    // page active before is active again.
    void Fill(const std::vector<PanelDisk>& disks);
    // A command of the table (page button, menu item, or posted with a request).
    void OnCommand(int id, HeaderBackupRequest* request = nullptr);
    void RebuildMenu();

    QTabWidget* tabs() const { return tabs_; }
    QMenuBar* menuBar() const { return menuBar_; }
    std::vector<CDrivePage*> DrivePages() const;

private:
    void ApplyDrivePages();

    PanelServices services_;
    DrivePageServices pageServices_;
    QMenuBar* menuBar_ = nullptr;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace cv::hub

#pragma once
// What the control panel works with in this program: the drive facade, the
// program's operations and the main window's commands, and the mounted
// disks as its tree shows them.
#include <functional>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/panel/control_panel_view.h"
#include "cvhub/panel/mounted_disks_updater.h"

class QWidget;

namespace cv::hub {

class MainWindowActions;
class ProgramOperations;
struct HeaderBackupRequest;

// `owner` gives the window the panel's dialogs belong to.
PanelServices MakePanelServices(VirtualDriveOperations& drives, ProgramOperations& operations,
                                MainWindowActions& actions, const std::function<QWidget*()>& owner);

// The header backup wizard, opened for the request when there is one (the
// request stays the caller's).
void RunHeaderBackup(VirtualDriveOperations& drives, QWidget* owner, HeaderBackupRequest* request);

// The mounted disks as the drive facade lists them, with what the driver and
// the cipher host tell of their algorithms.
MountedDisksUpdater::Query MountedDisksQuery();

}  // namespace cv::hub

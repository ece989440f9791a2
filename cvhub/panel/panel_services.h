#pragma once
// What both generations of the control panel work with, and what they share:
// the menu bar and the commands of the table that are not about the view.
#include <functional>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/panel/disk_tree.h"
#include "cvhub/panel/panel_commands.h"

class QMenuBar;
class QWidget;

namespace cv::hub {

struct HeaderBackupRequest;

struct PanelServices {
    VirtualDriveOperations* drives = nullptr;
    // Carries out an operation the program has (see `available` of the
    // menu state); gets the command id and the request posted with it (the
    // header backup of a new image), or null.
    std::function<void(PanelAction action, int id, HeaderBackupRequest* request)> perform;
    std::function<PanelMenuState()> menuState;
    // Gives back the room of an image's free clusters; empty: not offered.
    std::function<void(int slot)> shrink;
    // Whether the disk's image can give its room back (the old interface's
    // disk pages ask); empty: never.
    std::function<bool(const PanelDisk& disk)> canShrink;
    // Makes the old interface's start page (mount and create) for the sheet;
    // empty: the first tab stays blank.
    std::function<QWidget*()> makeStartPage;
    // The size text of a byte count.
    SizeText sizeText;
    // Shows a disk's folder in the desktop's file manager; empty: not offered.
    std::function<void(const std::string& folder)> openFolder;
};

PanelMenuState CurrentMenuState(const PanelServices& services);
bool IsAvailable(const PanelMenuState& state, PanelAction action);

// Fills the menu bar anew; each item calls `onCommand` with its id. The safe
// removal's item follows the token each time its menu opens.
void FillPanelMenuBar(QMenuBar& bar, const PanelServices& services, const std::function<void(int id)>& onCommand);

// A command both generations handle alike: logged, then the window hidden,
// the options run, or an operation the program has carried out. False for a
// command of the view (the selected disk's dismount) or none of the table.
// A posted command may carry a request, which stays the caller's.
bool RunPanelCommand(const PanelServices& services, int id, QWidget* window, HeaderBackupRequest* request = nullptr);

}  // namespace cv::hub

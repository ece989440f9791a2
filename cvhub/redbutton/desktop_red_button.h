#pragma once
// The token-removal watcher's services on this desktop: the token device of
// the key manager's settings through the token layer, logind's lock of the
// user's session (Lock, LockedHint), Shift from the X11 key state, the
// countdown dialog 133 on the GUI thread, the settings store, the drive
// facade and the automatic-mount list.
#include <memory>

#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/redbutton/red_button_services.h"

namespace cv::hub {

// The configured device opened without window; null when it cannot be.
std::unique_ptr<WatchedTokenDevice> OpenConfiguredTokenDevice();
// The user's logind session (made on the GUI thread); locked = LockedHint.
// Without logind: never locked, and locking fails (both logged). Shift is
// the X11 display's key state; without X11 it is never held.
std::shared_ptr<UserSession> MakeDesktopSession();
// The countdown (CRedBtnDlg) and the boxes, on the GUI thread.
std::shared_ptr<RedButtonGui> MakeDialogGui();
RedButtonSettings ReadRedButtonSettings();
// Mounts the entry's image with the token object's key alone (logged).
bool AutoMountFromToken(const AutoMountEntry& entry, const std::string& token, const std::string& object);

RedButtonServices DesktopRedButtonServices(std::shared_ptr<VirtualDriveOperations> drives);

}  // namespace cv::hub

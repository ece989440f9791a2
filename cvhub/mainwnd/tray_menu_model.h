#pragma once
// The tray menu, rebuilt each time it opens: Show (the default item), Mount,
// Dismount with a submenu (Dismount all, then every occupied slot by its
// mount point), Open with a submenu of every disk and the folder its files
// are in, the safe removal of the electronic key unless switched off, and
// Quit. What is greyed follows the driver's state.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "cvhub/drives/virtual_drive_operations.h"

namespace cv::hub {

struct TrayMenuItem {
    bool separator = false;
    int id = 0;
    std::string textKey;     // the text's key in the language map
    std::string label;       // disk items: the text shown as it stands
    std::string mountPoint;  // disk items: checked before acting
    bool greyed = false;
    bool isDefault = false;
    std::vector<TrayMenuItem> submenu;
};

struct TrayMenuState {
    std::array<std::string, volume::kDriverSlots> mountPoints;
    uint64_t mountMap = 0;  // 0 also when it cannot be read
    bool canMount = false;
    bool noSafeDetachKey = false;
    bool tokenConnected = false;
};

std::vector<TrayMenuItem> BuildTrayMenu(const TrayMenuState& state);

}  // namespace cv::hub

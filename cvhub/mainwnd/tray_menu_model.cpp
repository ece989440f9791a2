#include "cvhub/mainwnd/tray_menu_model.h"

#include "cvhub/mainwnd/commands.h"

namespace cv::hub {
namespace {

TrayMenuItem Item(int id, const char* key, bool greyed = false) {
    TrayMenuItem item;
    item.id = id;
    item.textKey = key;
    item.greyed = greyed;
    return item;
}

TrayMenuItem Separator() {
    TrayMenuItem item;
    item.separator = true;
    return item;
}

}  // namespace

std::vector<TrayMenuItem> BuildTrayMenu(const TrayMenuState& state) {
    TrayMenuItem dismount = Item(kCommandDismountMenu, "STR_TRAY_IDM_DISMOUNT");
    dismount.submenu.push_back(Item(kCommandDismountAll, "STR_ACT_DISMALL", state.mountMap == 0));
    dismount.submenu.push_back(Separator());
    bool occupied = false;
    for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
        if (state.mountPoints[slot].empty()) continue;
        TrayMenuItem item = Item(kCommandDismountSlot + slot, "");
        item.mountPoint = state.mountPoints[slot];
        dismount.submenu.push_back(item);
        occupied = true;
    }
    dismount.greyed = !occupied;

    TrayMenuItem show = Item(kCommandShow, "STR_TRAY_IDM_SHOW");
    show.isDefault = true;
    std::vector<TrayMenuItem> menu = {show, Separator(), Item(kCommandMount, "STR_TRAY_IDM_MOUNT", !state.canMount),
                                      dismount, Separator()};
    if (!state.noSafeDetachKey) {
        menu.push_back(Item(kCommandSafeDetach, "STR_SAFE_DETACH_KEY", !state.tokenConnected));
        menu.push_back(Separator());
    }
    menu.push_back(Item(kCommandQuit, "STR_TRAY_IDM_QUIT"));
    return menu;
}

}  // namespace cv::hub

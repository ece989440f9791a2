/*
 * Turns a snapshot of the driver's state into the tray menu as plain data: items with nested
 * submenus, and no widgets. One pass over the slots fills Dismount and Open together, so both list
 * the same occupied slots in slot order.
 */
#include "cvhub/mainwnd/tray_menu_model.h"

#include "cvhub/drives/disk_folder.h"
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

// Disk items carry their text in label and are not looked up in the language map.
TrayMenuItem DiskItem(int id, const std::string& mountPoint, std::string label) {
    TrayMenuItem item = Item(id, "");
    item.mountPoint = mountPoint;
    item.label = std::move(label);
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
    // A drive letter is only a name here: Open names the folder the files are in.
    TrayMenuItem open = Item(kCommandOpenMenu, "STR_TRAY_IDM_OPEN");
    // Ids are base plus slot: slot 8 opens as kCommandOpenSlot + 8, so a handler gets the slot
    // back by subtraction.
    for (int slot = 0; slot < volume::kDriverSlots; ++slot) {
        const std::string& mountPoint = state.mountPoints[slot];
        if (mountPoint.empty()) continue;
        dismount.submenu.push_back(DiskItem(kCommandDismountSlot + slot, mountPoint, mountPoint));
        open.submenu.push_back(DiskItem(kCommandOpenSlot + slot, mountPoint, DiskPlaceText(mountPoint)));
    }
    // With no mounted slot both parents are greyed, which also puts Dismount all out of reach.
    dismount.greyed = open.submenu.empty();
    open.greyed = open.submenu.empty();

    TrayMenuItem show = Item(kCommandShow, "STR_TRAY_IDM_SHOW");
    show.isDefault = true;
    // Open sits at index 4, where the tray test looks for it.
    std::vector<TrayMenuItem> menu = {show,     Separator(), Item(kCommandMount, "STR_TRAY_IDM_MOUNT", !state.canMount),
                                      dismount, open,        Separator()};
    if (!state.noSafeDetachKey) {
        menu.push_back(Item(kCommandSafeDetach, "STR_SAFE_DETACH_KEY", !state.tokenConnected));
        menu.push_back(Separator());
    }
    menu.push_back(Item(kCommandQuit, "STR_TRAY_IDM_QUIT"));
    return menu;
}

}  // namespace cv::hub

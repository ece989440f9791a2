/*
 * Maps the ids of menu items, buttons and posted commands to panel actions through one fixed
 * table, each with an optional log line, and builds the menu bar as plain data. FindPanelCommand
 * searches that table. BuildPanelMenu reaches it through Item, so a menu item is greyed when its
 * id has no row or its row's action is missing from the state's available list. Several ids share
 * one action, as a menu item and a picture button do. OptionsPageOf turns the options button's id
 * into the general page's id.
 */
#include "cvhub/panel/panel_commands.h"

#include <algorithm>
#include <iterator>

namespace cv::hub {
namespace {

// Ids the code below names; the other rows use bare numbers.
constexpr int kOptionsButton = 1169;
constexpr int kOptionsGeneral = 34;
constexpr int kSafeDetach = 40006;

// Lookup returns the first row whose id matches, so each id must appear once for its later row to
// be reachable. A null logLine means the command logs no line of its own from the table.
constexpr PanelCommand kCommands[] = {
    {2, PanelAction::kHide, "Control Dialog: User pressed CANCEL or dialog is being closed from another module\n"},
    {29, PanelAction::kHide, "Control Dialog: User wants to close main window\n"},
    {22, PanelAction::kQuit, nullptr},
    {27, PanelAction::kMount, "Control Dialog: User wants to mount a volume\n"},
    {1165, PanelAction::kMount, "Control Dialog: User wants to mount a volume\n"},
    {28, PanelAction::kCreate, "Control Dialog: User wants to create another disk image\n"},
    {1162, PanelAction::kCreate, "Control Dialog: User wants to create another disk image\n"},
    {41, PanelAction::kFirstTimeWizard, nullptr},
    {153, PanelAction::kPartitions, "Control Dialog: User wants to see partition manager\n"},
    {1167, PanelAction::kPartitions, "Control Dialog: User wants to see partition manager\n"},
    {25, PanelAction::kHeaderBackup, "Control Dialog: User wants to backup header for an image\n"},
    {26, PanelAction::kHeaderRestore, "Control Dialog: User wants to restore header for an image\n"},
    {31, PanelAction::kChangeKey, "Control Dialog: User wants to change password for a volume\n"},
    {149, PanelAction::kRecrypt, "Control Dialog: User wants to recrypt a volume\n"},
    {40007, PanelAction::kKeyManager, "Control Dialog: User wants to see key manager\n"},
    {1168, PanelAction::kKeyManager, "Control Dialog: User wants to see key manager\n"},
    {kSafeDetach, PanelAction::kSafeDetach, "Control Dialog: User wants to safely detach electronic token\n"},
    {kOptionsGeneral, PanelAction::kOptions, nullptr},
    {36, PanelAction::kOptions, nullptr},
    {37, PanelAction::kOptions, nullptr},
    {38, PanelAction::kOptions, nullptr},
    {39, PanelAction::kOptions, nullptr},
    {2206, PanelAction::kOptions, nullptr},
    {kOptionsButton, PanelAction::kOptions, nullptr},
    {30, PanelAction::kHelp, "Control Dialog: User wants to see help\n"},
    {21, PanelAction::kAbout, "Control Dialog: User wants to see AboutBox\n"},
    {1166, PanelAction::kDismountSelected, "Control Dialog: User wants to dismount a volume\n"},
};

// Builds one non-separator item. It is greyed when the id has no row or the row's action is not in
// state.available. Example: 25 maps to kHeaderBackup, so with available = {kHeaderBackup} it is
// enabled, and with an empty list it is greyed.
PanelMenuItem Item(const PanelMenuState& state, int id, const char* key) {
    const PanelCommand* command = FindPanelCommand(id);
    const bool available = command != nullptr && std::find(state.available.begin(), state.available.end(),
                                                           command->action) != state.available.end();
    return {false, id, key, !available};
}

}  // namespace

// Linear search of the static array. It returns a pointer into that array, which lives as long as
// the program, or null for an id without a row, such as 4242.
const PanelCommand* FindPanelCommand(int id) {
    const auto found =
        std::find_if(std::begin(kCommands), std::end(kCommands), [id](const PanelCommand& c) { return c.id == id; });
    return found != std::end(kCommands) ? found : nullptr;
}

// Only kOptionsButton (1169) is remapped, to kOptionsGeneral (34); every other id comes back as it
// is, so 2206 stays 2206.
int OptionsPageOf(int id) { return id == kOptionsButton ? kOptionsGeneral : id; }

// Always five menus in this order: file, partitions, service, options, help. Callers and tests
// index them by position, so inserting a menu shifts every later index.
std::vector<PanelMenu> BuildPanelMenu(const PanelMenuState& state) {
    std::vector<PanelMenu> menus;
    menus.push_back({"CAP_MENU_FILE",
                     {Item(state, 27, "CAP_MENU_FILE_MOUNT"), Item(state, 28, "CAP_MENU_FILE_CREATE"),
                      Item(state, 41, "CAP_MENU_FILE_WIZARD"), Item(state, 29, "CAP_MENU_FILE_CLOSE"),
                      Item(state, 22, "CAP_MENU_FILE_EXIT")}});
    menus.push_back({"CAP_MENU_PART", {Item(state, 153, "CAP_MENU_PART_MGR")}});
    PanelMenu service{"CAP_MENU_SERVICE",
                      {Item(state, 25, "CAP_MENU_SERVICE_HDRBACKUP"), Item(state, 26, "CAP_MENU_SERVICE_HDRRESTORE"),
                       Item(state, 31, "CAP_MENU_SERVICE_CHANGEKEY"), Item(state, 149, "CAP_MENU_SERVICE_RECRYPT"),
                       Item(state, 40007, "CAP_MENU_SERVICE_KEYMGR")}};
    // Unless the setting turns it off, a separator (id 0, no text key) and the detach item close
    // the service menu.
    if (!state.noSafeDetachKey) {
        service.items.push_back({true, 0, {}, false});
        PanelMenuItem detach = Item(state, kSafeDetach, "CAP_MENU_SERVICE_SAFEDETACHKEY");
        // The detach item is greyed while no token is connected, even when its action is
        // available.
        detach.greyed = detach.greyed || !state.tokenConnected;
        service.items.push_back(detach);
    }
    menus.push_back(service);
    PanelMenu options{"CAP_MENU_OPTIONS",
                      {Item(state, 34, "CAP_MENU_OPTIONS_GENERAL"), Item(state, 37, "CAP_MENU_OPTIONS_SECURITY"),
                       Item(state, 38, "CAP_MENU_OPTIONS_DISMOUNT")}};
    // falseWarning drops item 39; the options menu then reads 34, 37, 38, 36, 2206.
    if (!state.falseWarning) options.items.push_back(Item(state, 39, "CAP_MENU_OPTIONS_FORCE"));
    options.items.push_back(Item(state, 36, "CAP_MENU_OPTIONS_EXTERNALKEYS"));
    options.items.push_back(Item(state, 2206, "CAP_MENU_OPTIONS_AUTOMOUNT"));
    menus.push_back(options);
    menus.push_back({"CAP_MENU_HELP", {Item(state, 30, "CAP_MENU_HELP_HELP"), Item(state, 21, "CAP_MENU_HELP_ABOUT")}});
    return menus;
}

}  // namespace cv::hub

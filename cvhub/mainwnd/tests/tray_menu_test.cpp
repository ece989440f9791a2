/*
 * Checks the tray menu that BuildTrayMenu derives from a TrayMenuState, and the hot key helpers.
 * The menu tests flatten items through Shape into text rows, so the whole layout, greying and
 * separators included, is compared at once. They then check ids by index, which relies on the
 * fixed order: Show, separator, Mount, Dismount, Open, separator, safe detach item, separator,
 * Quit. The hot key test checks the packed code layout both ways and the virtual key to keysym
 * table.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/hot_key_codes.h"
#include "cvhub/mainwnd/tray_menu_model.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

// The menu as "id:greyed" per item ("-" a separator).
std::vector<std::string> Shape(const std::vector<TrayMenuItem>& items) {
    // Each row is the item's label when it has one, else its text key, with " (grey)" appended for
    // a greyed item; separators become "-" and submenus are not walked.
    std::vector<std::string> shape;
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            shape.push_back("-");
        } else {
            const std::string text = item.label.empty() ? item.textKey : item.label;
            shape.push_back(text + (item.greyed ? " (grey)" : ""));
        }
    }
    return shape;
}

TEST(TrayMenu, NothingMountedGreysDismountAndDismountAll) {
    // A default state has nothing in the mount map, no token and no permission to mount, so Mount,
    // Dismount, Open and the safe detach item are all greyed, and Dismount's submenu holds only
    // the greyed Dismount All item and its separator.
    const std::vector<TrayMenuItem> menu = BuildTrayMenu({});
    EXPECT_EQ(Shape(menu), (std::vector<std::string>{"STR_TRAY_IDM_SHOW", "-", "STR_TRAY_IDM_MOUNT (grey)",
                                                     "STR_TRAY_IDM_DISMOUNT (grey)", "STR_TRAY_IDM_OPEN (grey)", "-",
                                                     "STR_SAFE_DETACH_KEY (grey)", "-", "STR_TRAY_IDM_QUIT"}));
    EXPECT_TRUE(menu[0].isDefault);
    EXPECT_EQ(menu[0].id, kCommandShow);
    EXPECT_EQ(menu[3].id, kCommandDismountMenu);
    EXPECT_EQ(Shape(menu[3].submenu), (std::vector<std::string>{"STR_ACT_DISMALL (grey)", "-"}));
    EXPECT_EQ(menu[3].submenu[0].id, kCommandDismountAll);
    EXPECT_EQ(menu.back().id, kCommandQuit);
}

TEST(TrayMenu, ALetterAndAFolderEachGetTheirItem) {
    test::ScopedStateRoot root;
    TrayMenuState state;
    // Slots are counted from C, so 'K' - 'C' gives slot 8 for K:, and slot 30 holds a folder mount
    // point; mountMap sets bits 0, 8 and 30 to mark the same three slots as mounted.
    state.mountPoints[0] = "C:";
    state.mountPoints['K' - 'C'] = "K:";
    state.mountPoints[30] = "/home/ann/vault";
    state.mountMap = (1ull << 0) | (1ull << ('K' - 'C')) | (1ull << 30);
    state.canMount = true;
    state.tokenConnected = true;
    const std::vector<TrayMenuItem> menu = BuildTrayMenu(state);
    EXPECT_FALSE(menu[2].greyed);
    EXPECT_FALSE(menu[3].greyed);
    EXPECT_FALSE(menu[4].greyed);
    EXPECT_FALSE(menu[6].greyed) << "a token is connected";
    const std::vector<TrayMenuItem>& dismount = menu[3].submenu;
    EXPECT_EQ(Shape(dismount), (std::vector<std::string>{"STR_ACT_DISMALL", "-", "C:", "K:", "/home/ann/vault"}));
    // Each dismount item's id is kCommandDismountSlot plus its slot, e.g. K: gives
    // kCommandDismountSlot + 8.
    EXPECT_EQ(dismount[2].id, kCommandDismountSlot + 0);
    EXPECT_EQ(dismount[3].id, kCommandDismountSlot + ('K' - 'C'));
    EXPECT_EQ(dismount[4].id, kCommandDismountSlot + 30);
    EXPECT_EQ(dismount[4].mountPoint, "/home/ann/vault") << "the item carries the mount point it shows";

    // Open names the folder each disk's files are in.
    const std::string drives = (root.path() / "media/cryvane").string();
    // A letter mount is shown as its letter, an em dash and the folder named after the letter
    // under media/cryvane in the state root that ScopedStateRoot supplies; a folder mount is shown
    // as its path alone.
    const std::vector<TrayMenuItem>& open = menu[4].submenu;
    EXPECT_EQ(menu[4].id, kCommandOpenMenu);
    EXPECT_EQ(Shape(open), (std::vector<std::string>{"C: \u2014 " + drives + "/C", "K: \u2014 " + drives + "/K",
                                                     "/home/ann/vault"}));
    EXPECT_EQ(open[1].id, kCommandOpenSlot + ('K' - 'C'));
    EXPECT_EQ(open[1].mountPoint, "K:");
    EXPECT_EQ(open[2].id, kCommandOpenSlot + 30);
}

TEST(TrayMenu, NoSafeDetachKeyLeavesTheItemAndItsSeparatorOut) {
    TrayMenuState state;
    // Even with a token connected, noSafeDetachKey drops the safe detach item together with the
    // separator before it, leaving seven rows.
    state.noSafeDetachKey = true;
    state.tokenConnected = true;
    EXPECT_EQ(
        Shape(BuildTrayMenu(state)),
        (std::vector<std::string>{"STR_TRAY_IDM_SHOW", "-", "STR_TRAY_IDM_MOUNT (grey)", "STR_TRAY_IDM_DISMOUNT (grey)",
                                  "STR_TRAY_IDM_OPEN (grey)", "-", "STR_TRAY_IDM_QUIT"}));
}

TEST(HotKeyCodes, PackingAndKeysyms) {
    // Ctrl and Alt together set 0x00030000 and Shift alone sets 0x00040000 above the virtual key
    // in the low bits, so F1 (0x70) with Shift packs to 0x00040070.
    const HotKeyCombination combination = UnpackHotKey(0x00030044);  // Ctrl+Alt+D
    EXPECT_EQ(combination.virtualKey, 0x44u);
    EXPECT_TRUE(combination.ctrl);
    EXPECT_TRUE(combination.alt);
    EXPECT_FALSE(combination.shift);
    EXPECT_EQ(PackHotKey(combination), 0x00030044u);
    EXPECT_EQ(PackHotKey({0x70, false, false, true}), 0x00040070u);

    // Each row pairs a virtual key with the keysym expected for it; codes outside the table, here
    // 0, 0x07, 0xFF and 0xFFFF, must give std::nullopt.
    struct Case {
        uint32_t virtualKey;
        std::optional<uint32_t> keysym;
    } cases[] = {
        {'A', 0x61},          {'Z', 0x7A},
        {'0', 0x30},          {'9', 0x39},
        {0x70, 0xFFBE},  // F1
        {0x87, 0xFFD5},  // F24
        {0x60, 0xFFB0},       {0x91, 0xFF14},
        {0x13, 0xFF13},       {0xBD, 0x2D},  // keypad 0, Scroll Lock, Pause, minus
        {0, std::nullopt},    {0x07, std::nullopt},
        {0xFF, std::nullopt}, {0xFFFF, std::nullopt},
    };
    // Streaming the virtual key names the failing row.
    for (const Case& c : cases) EXPECT_EQ(KeysymOfVirtualKey(c.virtualKey), c.keysym) << c.virtualKey;
}

}  // namespace
}  // namespace cv::hub

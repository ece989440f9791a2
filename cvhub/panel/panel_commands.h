#pragma once
// The control panel's commands: its menu items, its picture buttons and the
// commands other parts of the program post to it, each with its log line
// and what it starts; and its menu bar as data.
#include <string>
#include <vector>

namespace cv::hub {

enum class PanelAction {
    kHide,
    kQuit,
    kMount,
    kCreate,
    kFirstTimeWizard,
    kPartitions,
    kHeaderBackup,
    kHeaderRestore,
    kChangeKey,
    kRecrypt,
    kKeyManager,
    kSafeDetach,
    kOptions,
    kHelp,
    kAbout,
    kDismountSelected,
};

struct PanelCommand {
    int id;
    PanelAction action;
    const char* logLine;  // the program log's line, or null
};

// The command of the id; null for ids the panel leaves to its window.
const PanelCommand* FindPanelCommand(int id);

// The options sheet's start page for an options command (the Options button
// opens the general page).
int OptionsPageOf(int id);

struct PanelMenuItem {
    bool separator = false;
    int id = 0;
    std::string textKey;
    bool greyed = false;
};

struct PanelMenu {
    std::string titleKey;
    std::vector<PanelMenuItem> items;
};

struct PanelMenuState {
    bool noSafeDetachKey = false;
    bool falseWarning = false;
    bool tokenConnected = false;
    // Actions the program can carry out; the others' items stay greyed.
    std::vector<PanelAction> available;
};

std::vector<PanelMenu> BuildPanelMenu(const PanelMenuState& state);

}  // namespace cv::hub

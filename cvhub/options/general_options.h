#pragma once
// The object behind the options sheet: the three hot-key bindings its pages
// show, the flags the panel reads after a run, and the services the pages act
// through (tests put fakes in their place).
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "cvhub/hotkeys/hot_key_option.h"
#include "volume/helpers/message_boxes.h"

class QWidget;

namespace cv::hub {

class HotKeyRegistrar;
class MountDriver;

struct OptionsServices {
    // Runs a program of the program folder (argv[0] its file name there) and
    // waits for it, serving events with the user's input blocked. True when
    // it ran and ended with 0.
    std::function<bool(const std::vector<std::string>& argv)> runProgram;
    // The folder of the programs the pages start at logon; empty: this
    // program's own.
    std::filesystem::path programFolder;
    // Re-arms the token-removal watcher after its values changed.
    std::function<void()> rearmWatcher;
    // Restarts the idle timer after "Timeout" changed.
    std::function<void()> restartIdleTimer;
    // Shows or hides the tray icon as "TrayIcon" now says.
    std::function<void()> updateTrayIcon;
    // Shows a message box; empty: the program's presenter (volume::ShowBox).
    std::function<int(const volume::BoxRequest&)> showBox;
    // Whether this process may write the machine's settings (empty: whether
    // it may change the machine hive, root's on an installed system).
    std::function<bool()> canWriteMachineHive;
    // Opens a help topic of a help folder (the language text of its key).
    std::function<void(QWidget* owner, const std::string& helpFileKey, const std::string& topic)> openHelp;
    // Whether a token device is configured.
    std::function<bool()> tokenDeviceConfigured;
    // Runs the token settings of the key manager library; true when they were
    // stored. Empty: Cvwarden_Settings of the program folder's libcvwarden.so.
    std::function<bool(QWidget* owner)> tokenSettings;
    // The live hot-key registration of the main window (null: none).
    HotKeyRegistrar* hotKeys = nullptr;
    // What the mount-point choosers ask which letters are free (null: the
    // program's drive facade).
    MountDriver* mountDriver = nullptr;
};

// The services of the running program: the program folder's programs, the
// program's box presenter and help, root for the machine hive.
OptionsServices DesktopOptionsServices();

class GeneralOptions {
public:
    explicit GeneralOptions(OptionsServices services);

    // Shows a box through the services (the program's presenter when unset).
    int ShowBox(const volume::BoxRequest& request) const;
    bool CanWriteMachineHive() const;
    bool TokenDeviceConfigured() const;
    bool RunTokenSettings(QWidget* owner) const;

    OptionsServices services;

    // Show the main window ("HotKeyMainWnd", box 1112 "TrayIcon" inverted),
    // mount the automount list ("HotKeyMount", box 1121 "Automount"
    // inverted), dismount all ("HotKey", box 1420 "ForceDismount").
    CheckedHotKeyOption mainWindowHotKey;
    CheckedHotKeyOption automountHotKey;
    CheckedHotKeyOption dismountAllHotKey;

    // Set by F8 during a run: run the sheet again, with its decoy page.
    bool decoyPage = false;
    // Set by a run whose changes take effect after a restart.
    bool rebootRequired = false;
};

}  // namespace cv::hub

#pragma once
// What the main window does, without widgets: the start-up actions, the hot
// keys, the tray's dismount and open commands, quitting, the end of the session, the
// messages of other processes and the safe removal of the electronic key.
// The window side (MainWindowHost) shows, hides, posts and ends.
#include <functional>
#include <optional>
#include <string>

#include "cvhub/startup/hub_messages.h"

namespace cv::hub {

class HotKeyRegistrar;
class ProgramOperations;
class VirtualDriveOperations;

class MainWindowHost {
public:
    virtual ~MainWindowHost() = default;
    // Runs the work later on the window's thread (as a posted message).
    virtual void Post(std::function<void()> work) = 0;
    virtual void ShowControlPanel() = 0;
    virtual void HideControlPanel() = 0;
    // Resets the ready event, removes the tray icon and ends the program's loop.
    virtual void QuitTail() = 0;
    // The watcher of the user's disks' images; `dismount` as the machine's
    // "DismountUnavailableImages" asks.
    virtual void StartImageWatcher(bool dismount) = 0;
    virtual void StartExecutableWatcher() = 0;
    // The safe-removal dialog, until the key is gone or the user closes it.
    virtual void RunSafeRemovalDialog() = 0;
    // Shows the folder in the desktop's file manager.
    virtual void OpenFolder(const std::string& folder) = 0;
    // Shows the tray icon, with its menu, or removes it, as the machine's
    // "TrayIcon" now says.
    virtual void UpdateTrayIcon() = 0;
};

class MainWindowActions {
public:
    MainWindowActions(VirtualDriveOperations& drives, ProgramOperations& operations, HotKeyRegistrar& hotKeys,
                      MainWindowHost& host);

    // Once the window is ready: the command line, the three hot keys, the
    // idle timeout and the token watcher, the automount, the watchers; the
    // first-time wizard is posted to come after them.
    void StartActions(const std::string& commandLine);
    void OnHotKey(int id);
    // A command of the tray menu or another part of the program.
    void OnCommand(int id, const std::string& mountPoint = {});
    // Quit from the tray or the window's close: true when the program ends.
    bool Quit();
    // The session manager asks whether the session may end: dismounts
    // everything with the question; false vetoes.
    bool OnQueryEndSession();
    // The session ends (ending) or its end was cancelled.
    void OnEndSession(bool ending);
    HubMessageRecord OnMessage(const HubMessageRecord& request);
    // The live hot keys, which the options change.
    HotKeyRegistrar& HotKeys() { return hotKeys_; }
    // The tray icon after the options changed "TrayIcon".
    void UpdateTrayIcon() { host_.UpdateTrayIcon(); }

private:
    // Whether the slot still holds the mount point its item showed; when not,
    // logged as "nothing <otherwise>".
    bool SlotHolds(int slot, const std::string& mountPoint, const char* otherwise);
    void PostFirstTimeWizard();
    void DismountSlot(int slot, const std::string& mountPoint);
    void OpenSlot(int slot, const std::string& mountPoint);
    void SafeKeyRemoval();
    HubMessageRecord OnControlRequest(const HubMessageRecord& request);
    bool AdminPriveleges();

    VirtualDriveOperations& drives_;
    ProgramOperations& operations_;
    HotKeyRegistrar& hotKeys_;
    MainWindowHost& host_;
    std::optional<bool> adminPriveleges_;  // read once
};

}  // namespace cv::hub

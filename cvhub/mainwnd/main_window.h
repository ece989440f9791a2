#pragma once
// CMainWindow: the management program's hidden main object. It owns the
// tray icon and its menu, the global hot keys, the control panel, the
// socket other processes talk to, the watchers, and the answers to the end
// of the session; what each of them does is MainWindowActions'.
#include <QIcon>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "cvhub/mainwnd/main_window_actions.h"

class QMenu;
class QSessionManager;
class QTimer;

namespace cv::sync {
class NamedEvent;
}

namespace cv::hub {

class CCheckerMainEXE;
class CDismountUnavailableImages;
class ControlPanelWindow;
struct HeaderBackupRequest;
class EndSignals;
class HotKeyRegistrar;
class HubMessageServer;

class CMainWindow : public QObject, public MainWindowHost {
    Q_OBJECT

public:
    // readyEvent: set once the start-up actions have run, reset when the
    // program quits (a second start waits on it).
    CMainWindow(std::shared_ptr<sync::NamedEvent> readyEvent, std::shared_ptr<VirtualDriveOperations> drives,
                ProgramOperations& operations, std::string commandLine, std::filesystem::path programFolder);
    ~CMainWindow() override;

    // Makes the icons, the control panel, the message socket and the tray
    // menu; a second later adds the tray icon and runs the start-up
    // actions. False (logged) when a part cannot be made.
    bool Create();

    bool ready() const { return ready_; }
    MainWindowActions& actions() { return *actions_; }
    ControlPanelWindow* controlPanel() const { return panel_.get(); }
    // The tray menu as it was last built (null before the first).
    QMenu* trayMenu() const { return trayMenu_.get(); }
    // Rebuilds the tray menu from the driver's state (what opening it does).
    void RebuildTrayMenu();
    // Posts the control panel its header backup command with the request,
    // which the panel gives up once the wizard has run.
    void PostHeaderBackup(std::unique_ptr<HeaderBackupRequest> request);

    // MainWindowHost
    void Post(std::function<void()> work) override;
    void ShowControlPanel() override;
    void HideControlPanel() override;
    void QuitTail() override;
    void StartImageWatcher(bool dismount) override;
    // Tells the user that the image of a mounted disk is gone.
    void OnImageLost(const std::string& imagePath, bool dismounted);
    void StartExecutableWatcher() override;
    void RunSafeRemovalDialog() override;
    void OpenFolder(const std::string& folder) override;
    void UpdateTrayIcon() override;

private:
    void AddTrayIcon();
    void WatchForTray();
    void OnStartActions();
    void OnClose();
    void OnCommitData(QSessionManager& manager);
    void Destroy();

    std::shared_ptr<sync::NamedEvent> readyEvent_;
    std::shared_ptr<VirtualDriveOperations> drives_;
    ProgramOperations& operations_;
    std::string commandLine_;
    std::filesystem::path programFolder_;
    bool ready_ = false;
    bool destroyed_ = false;
    QIcon smallIcon_;
    QIcon largeIcon_;
    std::unique_ptr<ControlPanelWindow> panel_;
    std::unique_ptr<QMenu> trayMenu_;
    std::unique_ptr<HotKeyRegistrar> hotKeys_;
    std::unique_ptr<MainWindowActions> actions_;
    std::unique_ptr<HubMessageServer> server_;
    std::unique_ptr<CCheckerMainEXE> executableWatcher_;
    std::unique_ptr<CDismountUnavailableImages> imageWatcher_;
    std::unique_ptr<EndSignals> endSignals_;
    QTimer* trayWatch_ = nullptr;
};

}  // namespace cv::hub

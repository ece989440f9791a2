/*
 * Builds and runs the hidden main object. Create makes the icons, the hot key registrar,
 * MainWindowActions (which needs the registrar), the control panel, the message server and the
 * tray menu, in that order; a second later it adds the tray icon and posts the start-up actions.
 * Until OnStartActions sets ready_, hot keys and tray clicks are ignored and the tray icon has no
 * menu. Callbacks reach the object through Post, which queues their work on the Qt event loop.
 * QuitTail and the destructor both go through Destroy, which runs its teardown only once.
 */
#include "cvhub/mainwnd/main_window.h"

#include <QGuiApplication>
#include <QMenu>
#include <QSessionManager>
#include <QSystemTrayIcon>
#include <QTimer>

#include "cvhub/backup/header_backup_request.h"
#include "cvhub/common/program_text.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/control_panel_window.h"
#include "cvhub/mainwnd/desktop_hot_keys.h"
#include "cvhub/mainwnd/end_signals.h"
#include "cvhub/mainwnd/panel_wiring.h"
#include "cvhub/mainwnd/safe_removal_dialog.h"
#include "cvhub/mainwnd/tray_menu_model.h"
#include "cvhub/mainwnd/watchers.h"
#include "cvhub/startup/hub_messages.h"
#include "cvhub/startup/program_operations.h"
#include "cvhub/startup/startup_steps.h"
#include "platform/base/state_root.h"
#include "platform/sync/named_objects.h"
#include "widgets/folder_opener.h"
#include "widgets/resource_icons.h"
#include "widgets/tray_icon.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/settings_store.h"

namespace cv::hub {
namespace {

constexpr int kProgramIcon = 128;
constexpr int kTrayDelayMs = 1000;

CLogger& Log() { return volume::ProgramLogger(); }

// Builds the menu recursively from the model. A separator takes no id, text or state. A leaf item
// sends its id and mount point to OnCommand when triggered, and a submenu is filled by the same
// function.
void AddItems(QMenu& menu, const std::vector<TrayMenuItem>& items, MainWindowActions& actions) {
    for (const TrayMenuItem& item : items) {
        if (item.separator) {
            menu.addSeparator();
            continue;
        }
        // An item with an empty label takes its text from the program's text table under textKey.
        const QString text = item.label.empty() ? QString::fromUtf8(volume::ProgramTextMap().Get(item.textKey.c_str()))
                                                : QString::fromStdString(item.label);
        QAction* action = nullptr;
        if (item.submenu.empty()) {
            action = menu.addAction(text);
            const int id = item.id;
            // The id and mount point are copied into the lambda because the item vector is a
            // temporary that is gone when the action fires.
            const std::string mountPoint = item.mountPoint;
            // The menu is the connection's context, so the connection ends when the menu or its
            // action is destroyed, as happens on the next rebuild.
            QObject::connect(action, &QAction::triggered, &menu,
                             [&actions, id, mountPoint] { actions.OnCommand(id, mountPoint); });
        } else {
            QMenu* submenu = menu.addMenu(text);
            AddItems(*submenu, item.submenu, actions);
            action = submenu->menuAction();
        }
        // The data and enabled state go on the submenu's own action too, so a greyed submenu
        // cannot be opened.
        action->setData(item.id);
        action->setEnabled(!item.greyed);
        if (item.isDefault) menu.setDefaultAction(action);
    }
}

}  // namespace

CMainWindow::CMainWindow(std::shared_ptr<sync::NamedEvent> readyEvent, std::shared_ptr<VirtualDriveOperations> drives,
                         ProgramOperations& operations, std::string commandLine, std::filesystem::path programFolder)
    : readyEvent_(std::move(readyEvent)),
      drives_(std::move(drives)),
      operations_(operations),
      commandLine_(std::move(commandLine)),
      programFolder_(std::move(programFolder)) {}

// Teardown runs in order: Destroy unregisters the hot keys and stops the executable watcher, then
// the image watcher is stopped before the server, menu and panel are released.
CMainWindow::~CMainWindow() {
    CV_LOG(Log(), "Destructing MainWindow...\n");
    Destroy();
    if (imageWatcher_) imageWatcher_->Stop();
    server_.reset();
    trayMenu_.reset();
    CV_LOG(Log(), "MainWindow destructed\n");
    panel_.reset();
}

bool CMainWindow::Create() {
    smallIcon_ = volume::ResourceIcon(kProgramIcon);
    if (smallIcon_.isNull()) {
        // No language library exists here, so the logged handle is always 0.
        CV_LOG(Log(), "Small icon load failed (g_LanguageDLL : %08X)\n", 0u);
        return false;
    }
    largeIcon_ = smallIcon_;
    // Hot keys pressed before the start-up actions have run are dropped; once ready_ is true,
    // actions_ has long been set.
    hotKeys_ = CreateDesktopHotKeys([this](int id) {
        if (ready_) actions_->OnHotKey(id);
    });
    actions_ = std::make_unique<MainWindowActions>(*drives_, operations_, *hotKeys_, *this);
    CV_LOG(Log(), "Initializing local dialog...\n");
    // The panel gets a getter rather than a pointer because panel_ is only assigned after this
    // constructor returns.
    panel_ = std::make_unique<ControlPanelWindow>(
        smallIcon_, largeIcon_, MakePanelServices(*drives_, operations_, *actions_, [this] { return panel_.get(); }),
        MountedDisksQuery());
    CV_LOG(Log(), "Local dialog created\n");
    server_ = std::make_unique<HubMessageServer>(
        [this](const HubMessageRecord& request) { return actions_->OnMessage(request); });
    if (!server_->Listen()) {
        CV_LOG(Log(), "RegisterWindowMessage failed\n");
        return false;
    }
    trayMenu_ = std::make_unique<QMenu>();
    // The menu is rebuilt each time it opens, so mount points and greyed items reflect the driver
    // at that moment.
    connect(trayMenu_.get(), &QMenu::aboutToShow, this, [this] { RebuildTrayMenu(); });
    RebuildTrayMenu();

    // A termination signal counts as a session that is really ending, so drives are dismounted
    // softly and the program quits.
    endSignals_ = std::make_unique<EndSignals>([this](int) { actions_->OnEndSession(true); });
    if (auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(application, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager& manager) { OnCommitData(manager); });
    }
    // The tray icon and the start-up actions wait kTrayDelayMs (1000 ms); the actions are posted
    // again so they run after the icon exists.
    QTimer::singleShot(kTrayDelayMs, this, [this] {
        AddTrayIcon();
        Post([this] { OnStartActions(); });
    });
    return true;
}

void CMainWindow::OnStartActions() {
    // The ready event is set first, so a second start waiting on it sees the program as up before
    // the actions run.
    readyEvent_->Set();
    ready_ = true;
    if (QSystemTrayIcon* icon = volume::ProgramTrayIcon()) icon->setContextMenu(trayMenu_.get());
    actions_->StartActions(commandLine_);
}

void CMainWindow::AddTrayIcon() {
    // Whether an icon already existed is checked before UpdateTrayIcon(0). If it did, its menu and
    // activation handler are already wired, and connecting again would double them.
    const bool shown = volume::ProgramTrayIcon() != nullptr;
    if (volume::UpdateTrayIcon(0)) {
        if (shown) return;  // already has its menu and answers
        QSystemTrayIcon* icon = volume::ProgramTrayIcon();
        // Before ready_, OnStartActions attaches the menu instead.
        if (ready_) icon->setContextMenu(trayMenu_.get());
        connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (!ready_) return;
            switch (reason) {
                case QSystemTrayIcon::Trigger: CV_LOG(Log(), "Tray icon left-clicked\n"); break;
                case QSystemTrayIcon::DoubleClick:
                    CV_LOG(Log(), "Tray icon doubleclicked\n");
                    // Showing is posted so the tray's signal returns before the panel comes up.
                    Post([this] { actions_->OnCommand(kCommandShow); });
                    break;
                case QSystemTrayIcon::Context: CV_LOG(Log(), "Tray icon right-clicked\n"); break;
                default: break;
            }
        });
        return;
    }
    // When the settings allow an icon but the desktop has no tray, the panel stands in for it and
    // a timer waits for a tray to appear.
    if (!volume::GetTrayIcon()) return;  // hidden by the settings
    CV_LOG(Log(), "No system tray on the desktop: the control panel is shown\n");
    ShowControlPanel();
    WatchForTray();
}

// Adds the icon once a tray appears on the desktop.
void CMainWindow::WatchForTray() {
    // At most one watch timer exists at a time; repeated calls while waiting do nothing.
    if (trayWatch_ != nullptr) return;
    trayWatch_ = new QTimer(this);
    connect(trayWatch_, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
        // The timer is deleted later because this runs inside its own timeout signal.
        trayWatch_->deleteLater();
        trayWatch_ = nullptr;
        CV_LOG(Log(), "TaskBar recreated, adding icon.\n");
        AddTrayIcon();
    });
    trayWatch_->start(1000);
}

void CMainWindow::RebuildTrayMenu() {
    TrayMenuState state;
    state.mountPoints = drives_->GetMountPointNames();
    // A failed query leaves no mount map, and 0 means no entries.
    if (!drives_->GetMountMap(state.mountMap)) state.mountMap = 0;
    state.canMount = operations_.CanShowMountDialog();
    state.noSafeDetachKey = volume::GetNoSafeDetachKey();
    state.tokenConnected = operations_.TokenConnected();
    trayMenu_->clear();
    AddItems(*trayMenu_, BuildTrayMenu(state), *actions_);
}

void CMainWindow::Post(std::function<void()> work) {
    // The queued connection runs the work on a later pass of this object's event loop, never
    // inside the caller.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void CMainWindow::PostHeaderBackup(std::unique_ptr<HeaderBackupRequest> request) {
    // Moved into a shared_ptr so the lambda stays copyable, as std::function requires. The request
    // lives until the queued call has run, even when the panel is gone by then.
    std::shared_ptr<HeaderBackupRequest> posted = std::move(request);
    Post([this, posted] {
        if (panel_) panel_->OnCommand(kCommandHeaderBackup, posted.get());
    });
}

void CMainWindow::UpdateTrayIcon() {
    if (volume::GetTrayIcon()) {
        AddTrayIcon();
    } else {
        // When the settings hide the icon, 1 is passed instead of adding one.
        volume::UpdateTrayIcon(1);
    }
}

void CMainWindow::OpenFolder(const std::string& folder) { volume::OpenFolder(folder); }

void CMainWindow::ShowControlPanel() {
    if (panel_) panel_->BringToFront();
}

void CMainWindow::HideControlPanel() {
    if (panel_) panel_->hide();
}

void CMainWindow::QuitTail() {
    // Gone with the window, as the panel goes with the main window; a panel
    // still shown would be asked to close by the application's quit, and
    // without a tray it only minimises, which would cancel the quit.
    HideControlPanel();
    // The event is reset so a later start no longer sees this instance as ready; clearing ready_
    // then makes hot keys and tray clicks ignored.
    readyEvent_->Reset();
    ready_ = false;
    volume::UpdateTrayIcon(1);
    Destroy();
    QCoreApplication::quit();
}

void CMainWindow::Destroy() {
    // Runs from both QuitTail and the destructor; the flag stops a second unregistering.
    if (destroyed_) return;
    destroyed_ = true;
    CV_LOG(Log(), "MainWindow is being destroyed.\n");
    if (hotKeys_) {
        // Each id is unregistered whether or not its registration succeeded.
        for (int id : {kHotKeyShowWindow, kHotKeyDismountAll, kHotKeyAutomount}) hotKeys_->Unregister(id);
    }
    if (executableWatcher_) executableWatcher_->Stop();
}

void CMainWindow::StartImageWatcher(bool dismount) {
    imageWatcher_ = std::make_unique<CDismountUnavailableImages>(
        drives_, programFolder_, dismount, [this](const std::string& imagePath, bool dismounted) {
            // The watcher's report is queued so the warning box opens from the event loop, not
            // inside the watcher's callback.
            Post([this, imagePath, dismounted] { OnImageLost(imagePath, dismounted); });
        });
    imageWatcher_->Start();
}

void CMainWindow::OnImageLost(const std::string& imagePath, bool dismounted) {
    // When the disk was dismounted, the panel is brought up before the warning so the user sees
    // the new state.
    if (dismounted) actions_->OnCommand(kCommandShow);
    volume::ShowBox({ProgramText(dismounted ? "STR_IMAGE_LOST_DISMOUNTED" : "STR_IMAGE_LOST") + "\n" + imagePath,
                     volume::kProductName, volume::BoxIcon::kWarning});
}

void CMainWindow::StartExecutableWatcher() {
    // /proc/self/exe resolves to the running executable on Linux; the throwing overload raises
    // filesystem_error if it cannot be read.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe");
    executableWatcher_ =
        std::make_unique<CCheckerMainEXE>(executable, programFolder_, [this] { Post([this] { OnClose(); }); });
    executableWatcher_->Start();
}

void CMainWindow::OnClose() {
    CV_LOG(Log(), "Interface is being closed by WM_CLOSE\n");
    CV_LOG(UserLogger(), "Application is being closed by user\n");
    actions_->Quit();
}

void CMainWindow::RunSafeRemovalDialog() {
    SafeRemovalDialog dialog;
    dialog.DoModal(SafeRemovalDialog::kTemplate, nullptr);
}

// The session manager asks before the session ends: everything is
// dismounted, asking about disks in use where the manager lets us ask.
void CMainWindow::OnCommitData(QSessionManager& manager) {
    bool mayEnd = false;
    // When interaction is allowed, the user is asked about disks in use, and release lets the
    // session manager go on.
    if (manager.allowsInteraction()) {
        mayEnd = actions_->OnQueryEndSession();
        manager.release();
    } else {
        CV_LOG(Log(), "Logoff request detected, no question allowed: dismounting softly\n");
        // Without interaction, soft dismounting is attempted, and the session may end only if
        // every drive came off.
        mayEnd = drives_->UnmountAll(true) == volume::kDriveOk;
    }
    // Cancelling asks the session manager to stop the logout.
    if (!mayEnd) manager.cancel();
}

}  // namespace cv::hub

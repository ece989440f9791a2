#pragma once
// A desktop for the management program in a test: an X server of its own
// (Xvfb), a tray host (trayer), a state root and user folders of its own
// with the program's logs switched on, and cvhub processes started there and
// driven with xdotool as a user drives them; screenshots go to the build
// tree. As root the driver host and the mount service are registered there
// (the program starts them when it first asks for its disks, or the test
// does). Everything started is stopped, also on failure.
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cvhub/testing/virtual_display.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/service_stack.h"
#include "tests/system/tray_host.h"

namespace cv::hub_test {

class HubSession {
public:
    // kRegistered: as root the session registers the services (and stops
    // them at its end); kLeftToTheTest: the test sets them up its own way.
    enum class Services { kRegistered, kLeftToTheTest };
    // kNone: a desktop without a tray (GNOME's, a bare X server).
    enum class Tray { kHost, kNone };
    explicit HubSession(Services services = Services::kRegistered, Tray tray = Tray::kHost);
    ~HubSession();
    HubSession(const HubSession&) = delete;
    HubSession& operator=(const HubSession&) = delete;

    // What this machine lacks for the session (empty: nothing).
    const std::string& missing() const { return missing_; }
    const std::filesystem::path& root() const { return root_->path(); }
    const std::string& display() const { return display_->display(); }

    // Starts the driver host and the mount service; what the machine lacks
    // for them (empty: they run).
    std::string StartDrives();

    // Starts cvhub with the arguments; its pid.
    pid_t Start(const std::vector<std::string>& arguments = {});
    // The same, then waits (bounded) until the program is ready (its
    // start-up actions ran; a loaded machine may take its time); the test
    // fails when it did not start or become ready.
    pid_t StartReady(const std::vector<std::string>& arguments = {});
    // The same as another (standard) user, with a home, config and runtime
    // folder of that user's own in the session (`login`: as their login
    // makes it; otherwise none); the program logs to the session's logs as
    // root's does. Root only.
    enum class Login { kRuntimeFolder, kNone };
    pid_t StartAs(uid_t uid, const std::vector<std::string>& arguments = {}, Login login = Login::kRuntimeFolder);
    // Waits up to `seconds` for the process to end; its exit code, -1 when it did not end.
    int Wait(pid_t pid, int seconds = 30);
    // The program log, and waiting (bounded) until it holds the text `count` times.
    std::string Log() const;
    size_t Count(const std::string& text) const;
    bool WaitForLog(const std::string& text, size_t count = 1, int seconds = 30) const;
    // The tray icon's centre; false when no icon of the program is docked.
    bool TrayIcon(int& x, int& y) const;
    // Where a window is on the screen.
    struct Place {
        int x = 0, y = 0, width = 0, height = 0;
    };
    // Waits (bounded) until a window with this title at least `minWidth`
    // wide is shown; where it is.
    std::optional<Place> WaitForWindowPlace(const std::string& title, int minWidth, int seconds = 30) const;
    // Runs xdotool with the arguments on the session's display; whether it succeeded.
    bool Xdotool(const std::vector<std::string>& arguments) const;
    // How many windows of the program are shown (its popup menus included).
    size_t ShownWindows() const;
    // Waits (bounded) until a window with this title is shown.
    bool WaitForWindow(const std::string& title, int seconds = 30) const;
    // The X id of the first window with this title at least `minWidth`
    // wide, waited for (bounded).
    std::optional<std::string> WaitForWindowId(const std::string& title, int minWidth, int seconds = 30) const;
    // The X id of the window that has the keyboard.
    std::string FocusedWindow() const;
    // Waits (bounded) until a window with this title at least `minWidth`
    // wide is shown and gives it the keyboard; whether it could.
    bool FocusWindow(const std::string& title, int minWidth, int seconds = 30) const;
    // Saves the whole screen as build/tests/screenshots/<name>.png.
    bool Screenshot(const std::string& name) const;

private:
    std::string missing_;
    std::unique_ptr<test::ScopedStateRoot> root_;
    std::unique_ptr<hub::testing::VirtualDisplay> display_;
    std::unique_ptr<system_test::ServiceStack> services_;
    std::unique_ptr<system_test::TrayHost> tray_;
    std::vector<pid_t> started_;
};

}  // namespace cv::hub_test

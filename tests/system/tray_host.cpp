/*
 * Starts a tray host on a given X display and waits until it owns that display's system-tray
 * selection, or records in missing_ why it never did. FindIcon then repeatedly asks xdotool,
 * against the same display, for visible cvhub windows small enough to be docked icons and returns
 * the centre of the first one. Both waits poll every 100 ms for at most 300 tries. The destructor
 * kills and reaps the host by the pid kept from the start. When missing_ is not empty, FindIcon
 * answers false at once.
 */
#include "tests/system/tray_host.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cvhub/testing/virtual_display.h"
#include "tests/system/child_process.h"

extern char** environ;

namespace cv::system_test {
namespace {

using hub::testing::FindProgram;

// This process's environment with DISPLAY naming `display`.
std::vector<std::string> EnvironmentFor(const std::string& display) {
    std::vector<std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        // Any DISPLAY already set is dropped, so the child sees only the one appended below.
        if (std::strncmp(*variable, "DISPLAY=", 8) != 0) variables.emplace_back(*variable);
    }
    variables.push_back("DISPLAY=" + display);
    return variables;
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path, as FindProgram gives. A
    // failure returns -1, which the constructor's loop and the destructor both treat as no host.
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

// The value of a "NAME=value" line of xdotool's --shell output.
int ShellValue(const std::string& lines, const char* name) {
    std::istringstream in(lines);
    const std::string prefix = std::string(name) + "=";
    for (std::string line; std::getline(in, line);) {
        // rfind(prefix, 0) matches only at the start of a line: "WIDTH=24" gives 24. A missing
        // name gives 0.
        if (line.rfind(prefix, 0) == 0) return std::atoi(line.c_str() + prefix.size());
    }
    return 0;
}

}  // namespace

TrayHost::TrayHost(const std::string& display) : display_(display) {
    const std::filesystem::path trayer = FindProgram("trayer");
    // The host is not started, and pid_ stays -1, so the destructor does nothing.
    if (trayer.empty() || FindProgram("xdotool").empty()) {
        missing_ = "needs trayer and xdotool (packages trayer, xdotool)";
        return;
    }
    pid_ = Spawn({trayer.string(), "--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200",
                  "--height", "32"},
                 EnvironmentFor(display_));
    for (int attempt = 0; attempt < 300; ++attempt) {
        // The wait stops early when the spawn failed or trayer has already exited (reaped here by
        // WNOHANG).
        if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) == pid_) break;
        if (HoldsTray()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Reached after about 30 s without the tray, or when the host died.
    missing_ = "the tray host did not take the tray of " + display_;
}

TrayHost::~TrayHost() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Whether a program owns the tray selection of the display's first screen.
bool TrayHost::HoldsTray() const {
    // Each check uses a fresh connection. xcb_connect returns a connection object even on error,
    // so it is disconnected on every path.
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    bool held = false;
    if (xcb_connection_has_error(connection) == 0) {
        // The tray selection of screen 0, as the freedesktop system-tray convention names it. The
        // length passed excludes the terminating NUL.
        constexpr char kSelection[] = "_NET_SYSTEM_TRAY_S0";
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, sizeof kSelection - 1, kSelection), nullptr);
        if (atom != nullptr) {
            xcb_get_selection_owner_reply_t* owner =
                xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            held = owner != nullptr && owner->owner != XCB_NONE;
            free(owner);
        }
        free(atom);
    }
    xcb_disconnect(connection);
    return held;
}

// The program's docked icon is its small window inside the tray host.
bool TrayHost::FindIcon(int& x, int& y, pid_t owner) const {
    if (!missing_.empty()) return false;
    // The output is kept only when xdotool exits with 0, so a search that finds nothing yields no
    // ids.
    const auto xdotool = [this](std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"env", "DISPLAY=" + display_, "xdotool"});
        std::string output;
        return RunProgram(arguments, &output) == 0 ? output : std::string();
    };
    for (int attempt = 0; attempt < 300; ++attempt) {
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--classname", "cvhub"}));
        for (std::string id; ids >> id;) {
            if (owner != 0 && std::atoi(xdotool({"getwindowpid", id}).c_str()) != owner) continue;
            const std::string shape = xdotool({"getwindowgeometry", "--shell", id});
            const int width = ShellValue(shape, "WIDTH");
            const int height = ShellValue(shape, "HEIGHT");
            // At most 64×64 tells a docked icon from other cvhub windows, and a width above 0
            // excludes windows whose geometry could not be read. With X=1700, Y=4, WIDTH=24,
            // HEIGHT=24 the centre is (1712, 16).
            if (width > 0 && width <= 64 && height <= 64) {
                x = ShellValue(shape, "X") + width / 2;
                y = ShellValue(shape, "Y") + height / 2;
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace cv::system_test

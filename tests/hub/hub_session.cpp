/*
 * Builds and drives a private test desktop for cvhub. The constructor checks for the needed tools,
 * points HOME and the XDG folders into a scoped state root, switches the logs on, registers the
 * services when asked and run as root, and starts an X server and tray host. At the first
 * shortfall it records a reason in missing_ and stops, so callers check missing() before using
 * root() or display(). Start, StartReady and StartAs add the pids they launch to started_, Wait
 * removes the ones it reaps, and the destructor kills the rest before tearing down services, tray,
 * display and root in that order. Log waits poll cvhub.log in the root; window helpers poll
 * xdotool.
 */
#include "tests/hub/hub_session.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <utility>

#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/system/child_process.h"
#include "rtlib/logger.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace cv::hub_test {
namespace {

namespace fs = std::filesystem;
using hub::testing::FindProgram;

// argv points into the caller's strings, so they must outlive the call; posix_spawn does not
// search PATH, so arguments[0] must be a path. Failure gives -1.
pid_t Spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// The windows of the session's display that xdotool finds with the arguments.
std::vector<std::string> SearchWindows(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"xdotool", "search", "--onlyvisible"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::string windows;
    system_test::RunProgram(command, &windows);
    std::istringstream ids(windows);
    std::vector<std::string> found;
    // Ids are split on whitespace; no match, or a failing xdotool, gives an empty list.
    for (std::string id; ids >> id;) found.push_back(id);
    return found;
}

// Every line is tried against all four patterns and only a match writes its field, so "WIDTH=640"
// sets width to 640. Fields never reported stay 0, which makes an unreadable window 0 wide.
HubSession::Place PlaceOf(const std::string& window) {
    std::string shape;
    system_test::RunProgram({"xdotool", "getwindowgeometry", "--shell", window}, &shape);
    HubSession::Place place;
    std::istringstream lines(shape);
    for (std::string line; std::getline(lines, line);) {
        std::sscanf(line.c_str(), "X=%d", &place.x);
        std::sscanf(line.c_str(), "Y=%d", &place.y);
        std::sscanf(line.c_str(), "WIDTH=%d", &place.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &place.height);
    }
    return place;
}

// kill with 0 or a negative pid would signal a whole process group, hence the guard; waitpid reaps
// the killed child.
void Stop(pid_t pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

}  // namespace

HubSession::HubSession(Services services, Tray tray) {
    for (const char* program : {"Xvfb", "trayer", "xdotool", "import"}) {
        // Builds a comma-separated list, for example "Xvfb, xdotool".
        if (FindProgram(program).empty()) missing_ += std::string(missing_.empty() ? "" : ", ") + program;
    }
    if (!missing_.empty()) {
        missing_ = "needs " + missing_ + " (packages xvfb, trayer, xdotool, imagemagick)";
        // root_ and display_ stay null here, and root() and display() dereference them.
        return;
    }
    root_ = std::make_unique<test::ScopedStateRoot>();
    ::chmod(root().c_str(), 0755);
    ::setenv("HOME", (root() / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root() / "runtime").c_str(), 1);
    // XDG_RUNTIME_DIR must be owned by the user and mode 0700.
    fs::create_directories(root() / "runtime");
    ::chmod((root() / "runtime").c_str(), 0700);
    // The log values point into the root, which is where Log() reads cvhub.log.
    for (const auto& [value, file] : {std::pair{"Interface", "cvhub.log"}, std::pair{"UserLog", "user.log"}}) {
        volume::WriteRegistryString(reg::Hive::LocalMachine, kLoggingKey, value, (root() / file).string());
    }
    // Not a first start: the welcome wizard would hold the program up.
    volume::SetRunFirstTimeWizard(1);
    // The program run by root registers and starts the services itself:
    // registered here, they are stopped with the session.
    if (::geteuid() == 0 && services == Services::kRegistered) {
        services_ = std::make_unique<system_test::ServiceStack>();
    }
    display_ = std::make_unique<hub::testing::VirtualDisplay>();
    // An empty display name means the X server did not come up.
    if (display().empty()) {
        missing_ = "Xvfb did not start or take connections";
        return;
    }
    ::setenv("DISPLAY", display().c_str(), 1);
    ::unsetenv("QT_QPA_PLATFORM");
    ::unsetenv("WAYLAND_DISPLAY");
    if (tray == Tray::kNone) return;
    tray_ = std::make_unique<system_test::TrayHost>(display());
    if (!tray_->missing().empty()) missing_ = tray_->missing();
}

HubSession::~HubSession() {
    // Processes go first so that nothing still runs on the display or writes into the root while
    // those are removed.
    for (pid_t pid : started_) Stop(pid);
    services_.reset();  // with the disks, their loop devices and mounts
    tray_.reset();
    display_.reset();
    root_.reset();
}

// The checks run in order, and the first failure is the result; an empty string means the services
// run.
std::string HubSession::StartDrives() {
    if (!services_) return "needs root for the driver host";
    if (std::string missing = test::MissingForLoopDevices(); !missing.empty()) return missing;
    if (!services_->installed()) return "registering CVDRV and cvguard failed";
    if (services_->Start() != win32::kSuccess) return "the services did not start\n" + services_->Logs();
    return {};
}

pid_t HubSession::Start(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {cv::testing::DistDir() + "/cvhub"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const pid_t pid = Spawn(command);
    if (pid > 0) started_.push_back(pid);
    return pid;
}

pid_t HubSession::StartReady(const std::vector<std::string>& arguments) {
    // Counting first means a line left in the shared log by an earlier instance does not satisfy
    // the wait; only one more occurrence within 120 seconds does.
    const size_t before = Count("Hotkeys setting complete");
    const pid_t pid = Start(arguments);
    EXPECT_GT(pid, 0);
    EXPECT_TRUE(WaitForLog("Hotkeys setting complete", before + 1, 120)) << Log();
    return pid;
}

pid_t HubSession::StartAs(uid_t uid, const std::vector<std::string>& arguments, Login login) {
    if (login == Login::kRuntimeFolder && !cv::test::MakeRuntimeFolder(uid)) return -1;  // as the user's login would
    const fs::path home = root() / ("home-" + std::to_string(uid));
    // Each folder is owned by uid with mode 0700; any failure returns -1 before a process is made.
    for (const fs::path& folder : {home, home / ".config", home / ".local/share", home / "runtime"}) {
        fs::create_directories(folder);
        if (::chown(folder.c_str(), uid, uid) != 0 || ::chmod(folder.c_str(), 0700) != 0) return -1;
    }
    // The session's logs, shared with root's programs.
    for (const char* log : {"cvhub.log", "user.log"}) {
        // Opening in append mode creates a missing log without truncating an existing one; 0666
        // lets the user's process write to it.
        std::ofstream(root() / log, std::ios::app).flush();
        ::chmod((root() / log).c_str(), 0666);
    }
    std::vector<std::string> command = {cv::testing::DistDir() + "/cvhub"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // The user's environment: the session's, with the user's own folders.
    const std::vector<std::pair<std::string, fs::path>> own = {{"HOME", home},
                                                               {"XDG_CONFIG_HOME", home / ".config"},
                                                               {"XDG_DATA_HOME", home / ".local/share"},
                                                               {"XDG_RUNTIME_DIR", home / "runtime"}};
    std::vector<std::string> environment;
    // The four names are dropped from the inherited environment and then appended with the user's
    // values, so each appears exactly once. For example, HOME=/root becomes
    // HOME=<root>/home-65534.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (std::none_of(own.begin(), own.end(), [&](const auto& o) { return text.starts_with(o.first + "="); })) {
            environment.push_back(text);
        }
    }
    for (const auto& [name, folder] : own) environment.push_back(name + "=" + folder.string());
    // Made before the fork: the child only changes its identity and runs the program.
    std::vector<char*> argv, envp;
    // In a threaded process, allocating after fork can deadlock.
    for (std::string& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Groups and gid must change while still root; after setresuid the others would fail. Any
        // failure, including of execve, exits with 127.
        if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 && ::setresuid(uid, uid, uid) == 0) {
            ::execve(argv[0], argv.data(), envp.data());
        }
        ::_exit(127);
    }
    if (pid > 0) started_.push_back(pid);
    return pid;
}

int HubSession::Wait(pid_t pid, int seconds) {
    for (int i = 0; i < seconds * 100; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::erase(started_, pid);
            // A signal maps to 128 plus its number, so SIGKILL gives 137. The erase keeps the
            // destructor from killing a reused pid.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // The loop polls every 10 ms for seconds×100 rounds; a waitpid error simply keeps polling
        // until the time runs out.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

std::string HubSession::Log() const {
    std::ifstream in(root() / "cvhub.log");
    // A missing log reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t HubSession::Count(const std::string& text) const {
    const std::string log = Log();
    size_t count = 0;
    // The search resumes past each match, so matches do not overlap: "aa" is found once in "aaa".
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

bool HubSession::WaitForLog(const std::string& text, size_t count, int seconds) const {
    for (int i = 0; i < seconds * 100; ++i) {
        // The whole log is reread on every 10 ms poll.
        if (Count(text) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

bool HubSession::Xdotool(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"xdotool"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return system_test::RunProgram(command) == 0;
}

// Without a tray host there is no icon, so the result is false.
bool HubSession::TrayIcon(int& x, int& y) const { return tray_ && tray_->FindIcon(x, y); }

std::optional<HubSession::Place> HubSession::WaitForWindowPlace(const std::string& title, int minWidth,
                                                                int seconds) const {
    const std::optional<std::string> window = WaitForWindowId(title, minWidth, seconds);
    return window ? std::optional<Place>(PlaceOf(*window)) : std::nullopt;
}

bool HubSession::FocusWindow(const std::string& title, int minWidth, int seconds) const {
    const std::optional<std::string> window = WaitForWindowId(title, minWidth, seconds);
    return window && Xdotool({"windowfocus", "--sync", *window});
}

std::optional<std::string> HubSession::WaitForWindowId(const std::string& title, int minWidth, int seconds) const {
    for (int i = 0; i < seconds * 10; ++i) {
        // The title is used as xdotool's --name pattern, so callers may anchor it with ^ and $.
        // The first window at least minWidth wide wins, checked ten times per second.
        for (const std::string& id : SearchWindows({"--name", title})) {
            if (PlaceOf(id).width >= minWidth) return id;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::nullopt;
}

std::string HubSession::FocusedWindow() const {
    std::string window;
    system_test::RunProgram({"xdotool", "getwindowfocus"}, &window);
    while (!window.empty() && window.back() == '\n') window.pop_back();
    return window;
}

// Counts the windows at this moment, without waiting.
size_t HubSession::ShownWindows() const { return SearchWindows({"--classname", "cvhub"}).size(); }

bool HubSession::WaitForWindow(const std::string& title, int seconds) const {
    // A minWidth of 0 accepts a window of any size.
    return WaitForWindowPlace(title, 0, seconds).has_value();
}

bool HubSession::Screenshot(const std::string& name) const {
    fs::create_directories(cv::testing::TestBinDir() + "/screenshots");
    const std::string file = std::string(cv::testing::TestBinDir() + "/screenshots/") + name + ".png";
    // The root window of the DISPLAY set by the constructor is captured, which is the whole
    // screen.
    return system_test::RunProgram({"import", "-window", "root", file}) == 0;
}

}  // namespace cv::hub_test

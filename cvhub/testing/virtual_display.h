#pragma once
// An X server of the test's own (Xvfb), for tests that need a real X11
// display (they link xcb); stopped by pid when the object goes. Its display
// number is one that no other server uses on this machine, counting servers
// seen only through their abstract sockets (those of other file-system
// views share the network namespace, and clients try that socket first).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace cv::hub::testing {

// The program of that name on the PATH; empty when there is none.
inline std::filesystem::path FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= folders.size()) {
        const size_t end = std::min(folders.find(':', start), folders.size());
        std::filesystem::path candidate = std::filesystem::path(folders.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

class VirtualDisplay {
public:
    VirtualDisplay() {
        const std::filesystem::path xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) return;
        const int first = 100 + static_cast<int>(::getpid() % 400);
        for (int number = first; number < first + 50 && display_.empty(); ++number) {
            if (InUse(number)) continue;
            pid_ = Launch(xvfb, number);
            display_ = ":" + std::to_string(number);
            if (pid_ <= 0 || !Answers()) Stop();
        }
    }
    ~VirtualDisplay() { Stop(); }
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // ":N", or empty when no X server could be started.
    const std::string& display() const { return display_; }

private:
    static bool InUse(int number) {
        if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) return true;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());  // abstract: a zero byte first
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const bool taken = ::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
        ::close(fd);
        return taken;
    }

    static pid_t Launch(const std::filesystem::path& xvfb, int number) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlives a test that aborts
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string display = ":" + std::to_string(number);
            // Private to the test: only local clients, no access control to set
            // up, and no reset when the last client leaves (a client arriving
            // during a reset is refused).
            ::execl(xvfb.c_str(), "Xvfb", display.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-ac",
                    "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    // Whether our server holds the display and answers a client (within
    // 30 s); false once it ended (another one took the number first).
    bool Answers() const {
        const std::string lock = "/tmp/.X" + display_.substr(1) + "-lock";
        for (int attempt = 0; attempt < 300; ++attempt) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            std::ifstream holder(lock);
            pid_t owner = -1;
            if (holder >> owner && owner == pid_) {
                xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
                const bool connected = xcb_connection_has_error(connection) == 0;
                xcb_disconnect(connection);
                if (connected) return true;
            }
            ::usleep(100000);
        }
        return false;
    }

    void Stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        display_.clear();
    }

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace cv::hub::testing

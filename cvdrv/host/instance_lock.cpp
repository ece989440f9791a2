#include "cvdrv/host/instance_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/base/state_root.h"

namespace cvdrv::host {
namespace {

// How long a host waits for a dying one to let go of the lock.
constexpr std::chrono::seconds kDyingHolderWait{10};

int RecordedPid(int fd) {
    char text[32] = {};
    const ssize_t length = ::pread(fd, text, sizeof text - 1, 0);
    return length > 0 ? std::atoi(text) : 0;
}

}  // namespace

bool ProcessIsDying(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    constexpr unsigned long long kSigkill = 1ull << (SIGKILL - 1);
    for (std::string line; std::getline(status, line);) {
        std::istringstream words(line);
        std::string field, value;
        words >> field >> value;
        if (field == "State:" && value == "Z") return true;
        if ((field == "ShdPnd:" || field == "SigPnd:") && (std::strtoull(value.c_str(), nullptr, 16) & kSigkill) != 0) {
            return true;
        }
    }
    return false;
}

InstanceLock::InstanceLock(const std::function<void()>& releaseDying) {
    const std::string path = (cv::RunDir() / "cvdrv.lock").string();
    // root's alone: a user who could open it, even for reading, could take
    // the lock and keep every later host from starting.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return;
    }
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (!locked && releaseDying) {
        const int holder = RecordedPid(fd);
        if (holder > 0 && ProcessIsDying(holder)) {
            releaseDying();
            const auto deadline = std::chrono::steady_clock::now() + kDyingHolderWait;
            while (!(locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0) && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    }
    if (!locked) {
        ::close(fd);
        return;
    }
    // The holder's pid, for a person looking at the state root and for the next host.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0 && ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock is what counts; the pid only helps.
    }
    fd_ = fd;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

}  // namespace cvdrv::host

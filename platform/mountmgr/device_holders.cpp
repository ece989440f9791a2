#include "platform/mountmgr/device_holders.h"

#include <dirent.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

namespace cv {
namespace {

constexpr std::string_view kFuseDevice = "/dev/fuse";

// Whether process `pid` has both `device` and the FUSE device open. The
// links are read, never followed: following one into a FUSE file system
// that does not answer would hang.
bool ServesFrom(pid_t pid, const std::string& device) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        return false;
    }
    bool holds_device = false, holds_fuse = false;
    char target[PATH_MAX];
    while (const dirent* entry = ::readdir(listing)) {
        const ssize_t length = ::readlinkat(::dirfd(listing), entry->d_name, target, sizeof target);
        if (length <= 0) {
            continue;
        }
        const std::string_view link(target, size_t(length));
        holds_device = holds_device || link == device;
        holds_fuse = holds_fuse || link == kFuseDevice;
        if (holds_device && holds_fuse) {
            break;
        }
    }
    ::closedir(listing);
    return holds_device && holds_fuse;
}

// The process id a /proc entry names, or 0 for other entries.
pid_t ProcessOfEntry(const char* name) {
    char* end = nullptr;
    const long pid = std::strtol(name, &end, 10);
    return *name != '\0' && *end == '\0' && pid > 0 && pid <= INT_MAX ? pid_t(pid) : 0;
}

}  // namespace

DeviceHolders DeviceHolders::FuseDriversOf(const std::filesystem::path& device) {
    DeviceHolders holders;
    DIR* processes = ::opendir("/proc");
    if (processes == nullptr) {
        return holders;
    }
    const pid_t self = ::getpid();
    while (const dirent* entry = ::readdir(processes)) {
        const pid_t pid = ProcessOfEntry(entry->d_name);
        if (pid == 0 || pid == self || !ServesFrom(pid, device.string())) {
            continue;
        }
        // Checked again once the descriptor pins the process: the pid may
        // have gone to another process in between.
        // (The system call itself: glibc's wrapper is not declared for C++.)
        UniqueFd process(int(::syscall(SYS_pidfd_open, pid, 0)));
        if (process.valid() && ServesFrom(pid, device.string())) {
            holders.processes_.push_back(std::move(process));
        }
    }
    ::closedir(processes);
    return holders;
}

bool DeviceHolders::AwaitEnd(std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    bool ended = true;
    for (const UniqueFd& process : processes_) {
        pollfd exit{process.get(), POLLIN, 0};
        int ready = 0;
        do {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            ready = ::poll(&exit, 1, int(std::max<int64_t>(left.count(), 0)));
        } while (ready < 0 && errno == EINTR);
        ended = ended && ready == 1;
    }
    processes_.clear();
    return ended;
}

}  // namespace cv

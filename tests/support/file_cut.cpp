#include "tests/support/file_cut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files/file_calls.h"

namespace cv::volume::testing {
namespace {

// What a descriptor writes to: a file or a block device, whichever of its
// descriptors (cached or direct) names it.
struct Target {
    dev_t device = 0;
    ino_t inode = 0;
    dev_t blockDevice = 0;
    bool operator==(const Target&) const = default;
};

Target TargetOf(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) ::_exit(1);
    if (S_ISBLK(info.st_mode)) return {0, 0, info.st_rdev};
    return {info.st_dev, info.st_ino, 0};
}

struct PendingWrite {
    int fd;
    Target target;
    off_t offset;
    std::vector<uint8_t> bytes;
};

// The child's cut, set before its work. Reads may come from another thread
// than the writes and syncs (a reader ahead of the writer): the pending
// writes are shared under a lock.
struct CutState {
    CutPlan plan;
    int calls = 0;
    std::vector<PendingWrite> pending;
} gCut;
std::mutex gPendingLock;

void Apply(const PendingWrite& write, size_t length) {
    if (length == 0) return;
    // A direct descriptor takes only aligned buffers and lengths (a torn
    // prefix is neither): the bytes go through the cache instead.
    const int flags = ::fcntl(write.fd, F_GETFL);
    if (flags < 0 || ((flags & O_DIRECT) && ::fcntl(write.fd, F_SETFL, flags & ~O_DIRECT) != 0)) ::_exit(1);
    if (::pwrite(write.fd, write.bytes.data(), length, write.offset) != ssize_t(length)) ::_exit(1);
    if ((flags & O_DIRECT) && ::fcntl(write.fd, F_SETFL, flags) != 0) ::_exit(1);
}

void Cut() {
    if (gCut.plan.kind == CutKind::kKill) ::raise(SIGKILL);
    if (gCut.plan.kind == CutKind::kPowerCut) {
        const std::lock_guard held(gPendingLock);
        if (!gCut.pending.empty()) {
            Apply(gCut.pending.front(), std::min(gCut.plan.tornBytes, gCut.pending.front().bytes.size()));
        }
        ::_exit(kPowerCutExit);
    }
}

void ReachCall() {
    if (++gCut.calls == gCut.plan.at) Cut();
}

ssize_t CutRead(int fd, void* data, size_t size, off_t offset) {
    const ssize_t n = ::pread(fd, data, size, offset);
    // Unsynced writes are what this process reads back.
    const std::lock_guard held(gPendingLock);
    const Target target = gCut.pending.empty() ? Target{} : TargetOf(fd);
    for (const PendingWrite& write : gCut.pending) {
        if (write.target != target || n <= 0) continue;
        const off_t from = std::max(offset, write.offset);
        const off_t to = std::min(off_t(offset + n), off_t(write.offset + write.bytes.size()));
        if (from < to)
            std::memcpy(static_cast<uint8_t*>(data) + (from - offset), write.bytes.data() + (from - write.offset),
                        size_t(to - from));
    }
    return n;
}

ssize_t CutWrite(int fd, const void* data, size_t size, off_t offset) {
    ReachCall();
    if (gCut.plan.kind != CutKind::kPowerCut) return ::pwrite(fd, data, size, offset);
    const auto* bytes = static_cast<const uint8_t*>(data);
    const std::lock_guard held(gPendingLock);
    gCut.pending.push_back({fd, TargetOf(fd), offset, std::vector<uint8_t>(bytes, bytes + size)});
    return ssize_t(size);
}

int Sync(int fd, int (*call)(int)) {
    ReachCall();
    // A sync makes every write to the file durable, whichever descriptor made it.
    const Target target = TargetOf(fd);
    const std::lock_guard held(gPendingLock);
    std::vector<PendingWrite> kept;
    for (const PendingWrite& write : gCut.pending) {
        if (write.target == target) {
            Apply(write, write.bytes.size());
        } else {
            kept.push_back(write);
        }
    }
    gCut.pending = std::move(kept);
    return call(fd);
}

int CutDataSync(int fd) { return Sync(fd, &::fdatasync); }
int CutSync(int fd) { return Sync(fd, &::fsync); }

}  // namespace

void CutHere() { Cut(); }

int RunCutChild(const CutPlan& plan, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        gCut = CutState{};
        gCut.plan = plan;
        const files::FileCalls calls{&CutRead, &CutWrite, &CutDataSync, &CutSync};
        files::ScopedFileCalls cutting(calls);
        const int result = work();
        ::_exit(plan.kind == CutKind::kCount ? kCallCountBase + std::min(gCut.calls, kMaxCountedCalls) : result);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace cv::volume::testing

/*
 * Runs test work in a forked child whose file reads, writes and syncs are rerouted, so the child
 * can be ended at a chosen write or sync. Each write and sync passes through ReachCall, which
 * counts it; at the planned count the child either raises SIGKILL or, for a power cut, applies an
 * optional torn prefix of the oldest unsynced write and exits with kPowerCutExit. Under a power
 * cut plan, writes are held in gCut.pending rather than written, reads overlay them, and a sync on
 * a descriptor writes that descriptor's held writes before calling the real sync. The parent waits
 * and returns the child's exit code, or the negated signal number.
 */
#include "volume/partition/tests/file_cut.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/files/file_calls.h"

namespace cv::volume::testing {
namespace {

struct PendingWrite {
    int fd;
    off_t offset;
    std::vector<uint8_t> bytes;
};

// The child's cut, set before its work.
struct CutState {
    CutPlan plan;
    int calls = 0;
    std::vector<PendingWrite> pending;
} gCut;

// From page-aligned memory: the descriptor may be one for direct I/O.
void Apply(const PendingWrite& write, size_t length) {
    if (length == 0) return;
    constexpr size_t kPage = 4096;
    // Rounds the buffer up to whole pages, e.g. a length of 5000 allocates 8192 bytes.
    void* aligned = std::aligned_alloc(kPage, (length + kPage - 1) / kPage * kPage);
    if (aligned == nullptr) ::_exit(1);
    std::memcpy(aligned, write.bytes.data(), length);
    const bool written = ::pwrite(write.fd, aligned, length, write.offset) == ssize_t(length);
    std::free(aligned);
    if (!written) ::_exit(1);
}

void ReachCall() {
    // Only writes and syncs reach this, never reads, so plan.at counts those calls alone.
    if (++gCut.calls != gCut.plan.at) return;
    if (gCut.plan.kind == CutKind::kKill) ::raise(SIGKILL);
    if (gCut.plan.kind == CutKind::kPowerCut) {
        if (!gCut.pending.empty()) {
            // The torn length is capped at the write's size, e.g. tornBytes 4096 on a 512-byte
            // write applies all 512; tornBytes 0 applies nothing because Apply returns on zero.
            Apply(gCut.pending.front(), std::min(gCut.plan.tornBytes, gCut.pending.front().bytes.size()));
        }
        ::_exit(kPowerCutExit);
    }
}

ssize_t CutRead(int fd, void* data, size_t size, off_t offset) {
    const ssize_t n = ::pread(fd, data, size, offset);
    // Unsynced writes are what this process reads back.
    for (const PendingWrite& write : gCut.pending) {
        // A failed or empty read has no bytes to overlay.
        if (write.fd != fd || n <= 0) continue;
        // Overlap of the read and the held write, e.g. a 4096-byte read at 0 and a 512-byte write
        // at 1024 copy bytes 1024 to 1535; later held writes overwrite earlier ones.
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
    // Kill and count plans write through to the file.
    if (gCut.plan.kind != CutKind::kPowerCut) return ::pwrite(fd, data, size, offset);
    const auto* bytes = static_cast<const uint8_t*>(data);
    gCut.pending.push_back({fd, offset, std::vector<uint8_t>(bytes, bytes + size)});
    // Reports the full size as written while the file itself is untouched.
    return ssize_t(size);
}

int Sync(int fd, int (*call)(int)) {
    ReachCall();
    // Held writes on other descriptors stay pending in their original order.
    std::vector<PendingWrite> kept;
    for (const PendingWrite& write : gCut.pending) {
        if (write.fd == fd) {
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

int RunCutChild(const CutPlan& plan, const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
        // Clears any state the child inherited from the parent's earlier runs.
        gCut = CutState{};
        gCut.plan = plan;
        const files::FileCalls calls{&CutRead, &CutWrite, &CutDataSync, &CutSync};
        files::ScopedFileCalls cutting(calls);
        const int result = work();
        ::_exit(plan.kind == CutKind::kCount ? kCallCountBase + std::min(gCut.calls, kMaxCountedCalls) : result);
    }
    int status = 0;
    // -1000 stands for a failed fork or wait.
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    // A child killed by a signal yields its negated number, e.g. SIGKILL gives -9.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

}  // namespace cv::volume::testing

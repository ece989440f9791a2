// A partition's run of batches cut at every seam, twice over: once as a
// kill -9 (what reached the page cache stays), once as a power cut (writes
// not yet synced are lost; some rows keep a prefix of the oldest one, torn
// at a sector). A child process runs the batches through a file-call layer
// that ends it at the n-th write or sync; the parent then restarts the run
// (recovery first) and the disk must end exactly transformed once, with the
// progress file and journal gone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/files/file_calls.h"
#include "volume/partition/progress_counter.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/tests/chunk_fixture.h"

namespace cv::volume::testing {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 96;
constexpr uint32_t kBatch = 32;
constexpr int kCutExit = 42;

enum class CutKind { kCount, kKill, kPowerCut };

struct PendingWrite {
    int fd;
    off_t offset;
    Bytes bytes;
};

// The child's cut, set before its run.
struct CutState {
    CutKind kind = CutKind::kCount;
    int at = 0;            // the call (from 1) at which the process ends
    size_t tornBytes = 0;  // power cut: bytes of the oldest unsynced write that reached the disk
    int calls = 0;
    std::vector<PendingWrite> pending;
} gCut;

void Apply(const PendingWrite& write, size_t length) {
    if (length > 0 && ::pwrite(write.fd, write.bytes.data(), length, write.offset) != ssize_t(length)) ::_exit(1);
}

void ReachCall() {
    if (++gCut.calls != gCut.at) return;
    if (gCut.kind == CutKind::kKill) ::raise(SIGKILL);
    if (gCut.kind == CutKind::kPowerCut) {
        if (!gCut.pending.empty()) {
            Apply(gCut.pending.front(), std::min(gCut.tornBytes, gCut.pending.front().bytes.size()));
        }
        ::_exit(kCutExit);
    }
}

ssize_t CutRead(int fd, void* data, size_t size, off_t offset) {
    const ssize_t n = ::pread(fd, data, size, offset);
    // Unsynced writes are what this process reads back.
    for (const PendingWrite& write : gCut.pending) {
        if (write.fd != fd || n <= 0) continue;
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
    if (gCut.kind != CutKind::kPowerCut) return ::pwrite(fd, data, size, offset);
    const auto* bytes = static_cast<const uint8_t*>(data);
    gCut.pending.push_back({fd, offset, Bytes(bytes, bytes + size)});
    return ssize_t(size);
}

int Sync(int fd, int (*call)(int)) {
    ReachCall();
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

// The partition's whole run from where its progress file stands: recovery,
// the remaining batches, the files removed. 0 when it got to the end.
int RunToEnd(const ChunkFolder& folder) {
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    const ProgressFileRead read = ReadPartitionProgress(folder.folder(), kProgressName, kSectors);
    if (read.state == ProgressFileState::kMissing) return 0;
    if (read.state != ProgressFileState::kValid) return 10;
    if (read.record.Operation == kPartitionNoOperation) {
        // Cut between the final count and the file's removal.
        return FinishPartitionProgress(folder.folder(), kProgressName) == win32::kSuccess ? 0 : 11;
    }
    ProgressFileCounter counter(folder.folder(), kProgressName, kFixtureOperation);
    ChunkKeyDigest digest;
    std::copy(std::begin(read.record.KeyDigest), std::end(read.record.KeyDigest), digest.begin());
    const ChunkRecovery recovery =
        RecoverChunk(store, transform, journal, counter, read.record.Processed, kFixtureOperation, digest);
    if (recovery.outcome == ChunkRecoveryOutcome::kFailed) return 12;
    for (uint64_t count = recovery.count; count < kSectors; count += kBatch) {
        ChunkBatch batch{kFixtureOperation, ChunkDirection::kUp, kSector, kBatch, count, digest};
        if (RunChunk(store, transform, journal, counter, batch) != win32::kSuccess) return 13;
    }
    if (journal.Remove() != win32::kSuccess) return 14;
    return FinishPartitionProgress(folder.folder(), kProgressName) == win32::kSuccess ? 0 : 15;
}

void StartOperation(const ChunkFolder& folder) {
    PartitionProgressFile record{};
    record.Operation = kFixtureOperation;
    const ChunkKeyDigest digest = FixtureDigest();
    std::copy(digest.begin(), digest.end(), record.KeyDigest);
    ASSERT_EQ(CreatePartitionProgress(folder.folder(), kProgressName, record), win32::kSuccess);
}

// The child's run cut at `cut`: its exit code, or the signal as a negative number.
int RunInChild(const ChunkFolder& folder, const CutState& cut) {
    const pid_t child = ::fork();
    if (child == 0) {
        gCut = cut;
        const files::FileCalls calls{&CutRead, &CutWrite, &CutDataSync, &CutSync};
        files::ScopedFileCalls cutting(calls);
        const int result = RunToEnd(folder);
        ::_exit(cut.kind == CutKind::kCount ? 100 + std::min(gCut.calls, 150) : result);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

struct CutRow {
    CutKind kind;
    size_t tornBytes;
    const char* name;
};

TEST(ChunkCutTest, EverySeamRecoversToTheTransformedDisk) {
    int calls = 0;
    {
        ChunkFolder folder(kSectors, kSector);
        StartOperation(folder);
        calls = RunInChild(folder, CutState{}) - 100;
        ASSERT_GT(calls, 10);
        ASSERT_LT(calls, 150);
        EXPECT_EQ(folder.Disk(), Transformed(folder.original(), kSector, ChunkDirection::kUp));
    }
    const CutRow kinds[] = {
        {CutKind::kKill, 0, "kill -9"},
        {CutKind::kPowerCut, 0, "power cut"},
        {CutKind::kPowerCut, kSector, "power cut keeping one sector"},
        {CutKind::kPowerCut, 5 * kSector, "power cut keeping five sectors"},
    };
    for (const CutRow& kind : kinds) {
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(at));
            ChunkFolder folder(kSectors, kSector);
            StartOperation(folder);
            CutState cut;
            cut.kind = kind.kind;
            cut.at = at;
            cut.tornBytes = kind.tornBytes;
            const int child = RunInChild(folder, cut);
            EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : kCutExit);
            ASSERT_EQ(RunToEnd(folder), 0);
            EXPECT_EQ(folder.Disk(), Transformed(folder.original(), kSector, ChunkDirection::kUp));
            EXPECT_FALSE(std::filesystem::exists(folder.path() / kProgressName));
            EXPECT_FALSE(std::filesystem::exists(folder.path() / kJournalName));
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing

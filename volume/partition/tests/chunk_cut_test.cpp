// A partition's run of batches cut at every seam, twice over: once as a
// kill -9 (what reached the page cache stays), once as a power cut (writes
// not yet synced are lost; some rows keep a prefix of the oldest one, torn
// at a sector). A child process runs the batches through a file-call layer
// that ends it at the n-th write or sync; the parent then restarts the run
// (recovery first) and the disk must end exactly transformed once, with the
// progress file and journal gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>

#include "platform/base/win32_errors.h"
#include "volume/partition/progress_counter.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/tests/chunk_fixture.h"
#include "tests/support/file_cut.h"

namespace cv::volume::testing {
namespace {

constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 96;
constexpr uint32_t kBatch = 32;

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
        calls = RunCutChild({}, [&] { return RunToEnd(folder); }) - kCallCountBase;
        ASSERT_GT(calls, 10);
        ASSERT_LT(calls, kMaxCountedCalls);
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
            const int child = RunCutChild({kind.kind, at, kind.tornBytes}, [&] { return RunToEnd(folder); });
            EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : kPowerCutExit);
            ASSERT_EQ(RunToEnd(folder), 0);
            EXPECT_EQ(folder.Disk(), Transformed(folder.original(), kSector, ChunkDirection::kUp));
            EXPECT_FALSE(std::filesystem::exists(folder.path() / kProgressName));
            EXPECT_FALSE(std::filesystem::exists(folder.path() / kJournalName));
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing

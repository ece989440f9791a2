// Batches run through the chunk journal on a file of sectors: whole runs up
// and down, and recovery after a batch cut at each of its seams, with
// sectors rewritten by their user during the batch (amendments), and with
// journals of another range, operation or key, torn or damaged, which
// change nothing; and whose file at the journal's name is the journal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/base/win32_errors.h"
#include "volume/partition/progress_counter.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/tests/chunk_fixture.h"

namespace cv::volume::testing {
namespace {

// 96 sectors in batches of 32: three batches.
constexpr uint32_t kSector = 512;
constexpr uint64_t kSectors = 96;
constexpr uint32_t kBatch = 32;

// The key digest uses FixtureDigest's default seed, the one the recovery calls pass, so journals
// written here match unless a row changes it.
ChunkBatch Batch(uint64_t first, ChunkDirection direction = ChunkDirection::kUp, uint32_t count = kBatch) {
    ChunkBatch batch;
    batch.operation = kFixtureOperation;
    batch.direction = direction;
    batch.sectorSize = kSector;
    batch.count = count;
    batch.firstSector = first;
    batch.keyDigest = FixtureDigest();
    return batch;
}

Bytes Slice(const Bytes& bytes, uint64_t first, uint64_t count) {
    return Bytes(bytes.begin() + ptrdiff_t(first * kSector), bytes.begin() + ptrdiff_t((first + count) * kSector));
}

TEST(ChunkRunTest, WholeRunsUpThenBackDown) {
    ChunkFolder folder(kSectors, kSector);
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    MemoryCounter counter;
    // Going up, each batch commits its end: 32, 64, 96.
    for (uint64_t first = 0; first < kSectors; first += kBatch) {
        ASSERT_EQ(RunChunk(store, transform, journal, counter, Batch(first)), win32::kSuccess);
    }
    EXPECT_EQ(counter.commits, (std::vector<uint64_t>{32, 64, 96}));
    EXPECT_EQ(folder.Disk(), Transformed(folder.original(), kSector, ChunkDirection::kUp));
    // Going down from the top, end 96 runs sectors [64, 96), then 64 runs [32, 64), then 32 runs
    // [0, 32). Each commit is the batch's first sector, so the last is 0.
    for (uint64_t end = kSectors; end > 0; end -= kBatch) {
        ASSERT_EQ(RunChunk(store, transform, journal, counter, Batch(end - kBatch, ChunkDirection::kDown)),
                  win32::kSuccess);
    }
    EXPECT_EQ(counter.commits.back(), 0u);
    EXPECT_EQ(folder.Disk(), folder.original());
    // The journal file outlives the batches until Remove deletes it.
    EXPECT_EQ(journal.Remove(), win32::kSuccess);
    EXPECT_FALSE(std::filesystem::exists(folder.path() / kJournalName));
}

// A batch's sources are read in pieces of 1 MiB (2,048 sectors here): its
// journal holds every sector's hash in order, whatever the batch's size and
// wherever it lies, up to the store's last sector.
TEST(ChunkRunTest, TheJournalHoldsEverySourceSectorsHash) {
    // 4200 sectors. 2047, 2048 and 2049 sit just under, on and just over one 1 MiB piece. 4103 = 2
    // * 2048 + 7 starts at 97 and ends at sector 4199, the last.
    constexpr uint64_t kStore = 4200;
    ChunkFolder folder(kStore, kSector);
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    const struct {
        const char* what;
        uint64_t first;
        uint32_t count;
    } rows[] = {
        {"the first sector alone", 0, 1},
        {"one sector short of a piece", 1, 2047},
        {"a whole piece", 0, 2048},
        {"a piece and a sector", 5, 2049},
        {"two pieces and a part, ending at the last sector", kStore - 4103, 4103},
        {"the last sector alone", kStore - 1, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const ChunkBatch batch = Batch(row.first, ChunkDirection::kUp, row.count);
        std::vector<SectorHash> hashes;
        for (uint64_t s = row.first; s < row.first + row.count; ++s) {
            hashes.push_back(HashSector(Slice(folder.original(), s, 1)));
        }
        // Begin writes the record. It is read back and compared byte for byte with a record
        // encoded from hashes taken one sector at a time from the original contents.
        ChunkRun run(store, journal);
        ASSERT_EQ(run.Begin(batch), win32::kSuccess);
        Bytes written;
        ASSERT_EQ(journal.Read(written), win32::kSuccess);
        EXPECT_EQ(written, EncodeChunkRecord(batch, hashes));
    }
}

TEST(ChunkRunTest, BatchesOutsideTheStoreOrOfAnotherSectorSizeAreRefused) {
    ChunkFolder folder(kSectors, kSector);
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ChunkRun run(store, journal);
    // A batch at 88 of 32 sectors would end at 120, past the store's 96.
    EXPECT_EQ(run.Begin(Batch(kSectors - 8)), win32::kInvalidParameter);
    ChunkBatch otherSize = Batch(0);
    otherSize.sectorSize = 4096;
    EXPECT_EQ(run.Begin(otherSize), win32::kInvalidParameter);
    ShiftTransform transform(kSector);
    // TransformSectors is refused while no Begin has succeeded.
    EXPECT_EQ(run.TransformSectors(transform, 0, 1), win32::kInvalidParameter) << "nothing begun";
    // A refused Begin writes no journal and touches no sector.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / kJournalName));
    EXPECT_EQ(folder.Disk(), folder.original());
}

// Where a batch over sectors [32, 64) was cut, before the count moved.
enum class Cut { kJournalOnly, kHalfWritten, kAllWritten };

struct RecoveryRow {
    const char* name;
    ChunkDirection direction;
    Cut cut;
    uint32_t finished;  // sectors the recovery must transform
};

class ChunkRecoveryTest : public ::testing::TestWithParam<RecoveryRow> {};

TEST_P(ChunkRecoveryTest, FinishesTheBatchOnce) {
    const RecoveryRow& row = GetParam();
    const bool up = row.direction == ChunkDirection::kUp;
    ChunkFolder folder(kSectors, kSector);
    // Down starts from sectors all in target form.
    if (!up) folder.WriteDisk(0, Transformed(folder.original(), kSector, ChunkDirection::kUp));
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    ChunkRun run(store, journal);
    ASSERT_EQ(run.Begin(Batch(32, row.direction)), win32::kSuccess);
    // The batch's user rewrites sector 60 (still in source form) while it runs.
    const Bytes rewritten(kSector, 0x77);
    // The amendment is journaled before sector 60 is rewritten on disk. Sector 60 lies past the 16
    // sectors of the half-written cut, and inside the 32 of the all-written one.
    ASSERT_EQ(run.Amend(60, rewritten), win32::kSuccess);
    folder.WriteDisk(60, rewritten);
    // Sectors transformed before the cut: none, [32, 48), or all of [32, 64).
    const uint32_t written = row.cut == Cut::kJournalOnly ? 0 : row.cut == Cut::kHalfWritten ? 16 : 32;
    ASSERT_EQ(run.TransformSectors(transform, 32, written), win32::kSuccess);

    MemoryCounter counter;
    // The count before the batch is its start going up (32) and its end going down (64). After
    // recovery it is 64 up and 32 down.
    const uint64_t before = up ? 32 : 64;
    const ChunkRecovery recovery =
        RecoverChunk(store, transform, journal, counter, before, kFixtureOperation, FixtureDigest());
    EXPECT_EQ(recovery.outcome, ChunkRecoveryOutcome::kApplied);
    EXPECT_EQ(recovery.count, up ? 64u : 32u);
    EXPECT_EQ(recovery.finished, row.finished);
    EXPECT_EQ(counter.commits, std::vector<uint64_t>{recovery.count});

    // The expected source is the starting disk with sector 60 replaced by the rewritten bytes.
    // Transformed with first = 32, its shifts match the sectors' real numbers.
    Bytes source = up ? folder.original() : Transformed(folder.original(), kSector, ChunkDirection::kUp);
    std::copy(rewritten.begin(), rewritten.end(), source.begin() + 60 * kSector);
    const Bytes expected = Transformed(Slice(source, 32, 32), kSector, row.direction, 32);
    EXPECT_EQ(Slice(folder.Disk(), 32, 32), expected);
    EXPECT_EQ(Slice(folder.Disk(), 0, 32), Slice(source, 0, 32)) << "nothing outside the batch";

    // Run again, the journal is stale: nothing changes.
    const ChunkRecovery again =
        RecoverChunk(store, transform, journal, counter, recovery.count, kFixtureOperation, FixtureDigest());
    EXPECT_EQ(again.outcome, ChunkRecoveryOutcome::kStale);
    EXPECT_EQ(Slice(folder.Disk(), 32, 32), expected);
}

INSTANTIATE_TEST_SUITE_P(Rows, ChunkRecoveryTest,
                         ::testing::Values(RecoveryRow{"UpJournalOnly", ChunkDirection::kUp, Cut::kJournalOnly, 32},
                                           RecoveryRow{"UpHalfWritten", ChunkDirection::kUp, Cut::kHalfWritten, 16},
                                           RecoveryRow{"UpAllWritten", ChunkDirection::kUp, Cut::kAllWritten, 0},
                                           RecoveryRow{"DownJournalOnly", ChunkDirection::kDown, Cut::kJournalOnly, 32},
                                           RecoveryRow{"DownHalfWritten", ChunkDirection::kDown, Cut::kHalfWritten, 16},
                                           RecoveryRow{"DownAllWritten", ChunkDirection::kDown, Cut::kAllWritten, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LeftAloneRow {
    const char* name;
    uint64_t count;
    uint32_t operation;
    uint8_t digestSeed;
    void (*damage)(const std::filesystem::path& journal);
    ChunkRecoveryOutcome outcome;
};

TEST(ChunkRecoveryTest, JournalsThatDoNotFitChangeNothing) {
    // Only a count of 32, the batch's start going up, with operation and key as written, fits the
    // journal. Other counts, operations and keys are stale. A cut or altered record is torn. Extra
    // bytes after it, or a link at the name, make recovery fail. No row commits or changes a
    // sector.
    const LeftAloneRow rows[] = {
        {"count before the batch", 0, kFixtureOperation, 1, nullptr, ChunkRecoveryOutcome::kStale},
        {"count after the batch", 64, kFixtureOperation, 1, nullptr, ChunkRecoveryOutcome::kStale},
        {"another operation", 32, 1161, 1, nullptr, ChunkRecoveryOutcome::kStale},
        {"another key", 32, kFixtureOperation, 2, nullptr, ChunkRecoveryOutcome::kStale},
        {"truncated", 32, kFixtureOperation, 1,
         [](const std::filesystem::path& p) { std::filesystem::resize_file(p, 100); }, ChunkRecoveryOutcome::kTorn},
        {"mis-summed", 32, kFixtureOperation, 1,
         [](const std::filesystem::path& p) {
             std::fstream file(p, std::ios::in | std::ios::out | std::ios::binary);
             file.seekp(60);
             file.put(char(0xFF));
         },
         ChunkRecoveryOutcome::kTorn},
        {"damaged amendments", 32, kFixtureOperation, 1,
         [](const std::filesystem::path& p) {
             std::ofstream(p, std::ios::app | std::ios::binary) << std::string(2 * kChunkAmendmentSize, 'x');
         },
         ChunkRecoveryOutcome::kFailed},
        {"a link planted for the journal", 32, kFixtureOperation, 1,
         [](const std::filesystem::path& p) {
             // The journal's bytes stay whole behind the link, so only the link itself can be why
             // it is refused.
             std::filesystem::rename(p, p.string() + ".elsewhere");
             std::filesystem::create_symlink(p.string() + ".elsewhere", p);
         },
         ChunkRecoveryOutcome::kFailed},
    };
    for (const LeftAloneRow& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkFolder folder(kSectors, kSector);
        FdSectorStore store = folder.Store();
        FolderJournalStore journal = folder.Journal();
        ShiftTransform transform(kSector);
        ChunkRun run(store, journal);
        // Only Begin runs, so any change to the disk could only come from the recovery.
        ASSERT_EQ(run.Begin(Batch(32)), win32::kSuccess);
        if (row.damage != nullptr) row.damage(folder.path() / kJournalName);
        MemoryCounter counter;
        const ChunkRecovery recovery =
            RecoverChunk(store, transform, journal, counter, row.count, row.operation, FixtureDigest(row.digestSeed));
        EXPECT_EQ(recovery.outcome, row.outcome);
        EXPECT_EQ(recovery.count, row.count);
        EXPECT_TRUE(counter.commits.empty());
        EXPECT_EQ(folder.Disk(), folder.original());
    }
}

// With no file at the journal's name, recovery reports kNoJournal and leaves the disk alone.
TEST(ChunkRecoveryTest, NoJournalIsNothingToDo) {
    ChunkFolder folder(kSectors, kSector);
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    MemoryCounter counter;
    const ChunkRecovery recovery =
        RecoverChunk(store, transform, journal, counter, 32, kFixtureOperation, FixtureDigest());
    EXPECT_EQ(recovery.outcome, ChunkRecoveryOutcome::kNoJournal);
    EXPECT_EQ(folder.Disk(), folder.original());
}

TEST(ChunkRunTest, ProgressFileCountsThePartitionsBatches) {
    ChunkFolder folder(kSectors, kSector);
    PartitionProgressFile record{};
    record.Operation = kFixtureOperation;
    ASSERT_EQ(CreatePartitionProgress(folder.folder(), kProgressName, record), win32::kSuccess);
    // The counter commits into the progress file made above. After one batch up from 0 it must
    // hold Processed 32.
    ProgressFileCounter counter(folder.folder(), kProgressName, kFixtureOperation);
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    ASSERT_EQ(RunChunk(store, transform, journal, counter, Batch(0)), win32::kSuccess);
    const ProgressFileRead read = ReadPartitionProgress(folder.folder(), kProgressName, kSectors);
    ASSERT_EQ(read.state, ProgressFileState::kValid);
    EXPECT_EQ(read.record.Processed, 32u);
    // The file's count is 32 bits, so 2^32 is refused.
    EXPECT_EQ(counter.Commit(uint64_t(1) << 32), win32::kInvalidParameter) << "no count past 32 bits";
}

// A count that cannot be written stops the run: the batch reports the
// failure, and its journal stays for the recovery to settle.
TEST(ChunkRunTest, AFailedProgressWriteStopsTheRun) {
    ChunkFolder folder(kSectors, kSector);
    // No progress file is created, so the counter's first commit fails with file not found, and
    // RunChunk returns that.
    ProgressFileCounter counter(folder.folder(), kProgressName, kFixtureOperation);  // no file to write
    FdSectorStore store = folder.Store();
    FolderJournalStore journal = folder.Journal();
    ShiftTransform transform(kSector);
    EXPECT_EQ(RunChunk(store, transform, journal, counter, Batch(0)), win32::kFileNotFound);
    std::vector<uint8_t> left;
    EXPECT_EQ(journal.Read(left), win32::kSuccess) << "the journal of the batch is kept";
}

// Beside an image, in a folder others may write, the store is given the
// users whose regular file alone is the journal: another user's file, a link,
// a FIFO or a folder at the name is read as no journal and never removed, and
// goes before a record is written where the caller may remove it; where it
// may not (a folder here; another user's entry in a sticky folder) the write
// fails with 80. Without owners (root's own state folder) any regular file
// with one link is the journal, as ever.
TEST(ChunkRunTest, WithOwnersOnlyARegularFileOfTheirsIsTheJournal) {
    // Giving a file to another user takes chown, which needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    constexpr uid_t kOwner = 4242, kOther = 4343;
    const std::vector<uid_t> owners{0, kOwner};
    // Zero hashes are enough: the rows test who owns what lies at the name, not the record's
    // contents.
    const Bytes record = EncodeChunkRecord(Batch(0), std::vector<SectorHash>(kBatch));
    const auto file = [&](const std::filesystem::path& path, uid_t uid) {
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(record.data()), std::streamsize(record.size()));
        return ::chown(path.c_str(), uid, uid) == 0;
    };
    const struct {
        const char* name;
        std::function<bool(const std::filesystem::path&)> plant;
        bool trusted;        // taken with owners
        uint32_t plainRead;  // Read without owners
        uint32_t write;      // WriteRecord with owners
    } rows[] = {
        {"the owner's journal", [&](const auto& p) { return file(p, kOwner); }, true, win32::kSuccess, win32::kSuccess},
        {"another user's journal", [&](const auto& p) { return file(p, kOther); }, false, win32::kSuccess,
         win32::kSuccess},
        {"a link to the owner's journal",
         [&](const auto& p) {
             return file(p.string() + ".real", kOwner) && ::symlink((p.string() + ".real").c_str(), p.c_str()) == 0;
         },
         false, win32::kAccessDenied, win32::kSuccess},
        {"a FIFO", [](const auto& p) { return ::mkfifo(p.c_str(), 0666) == 0; }, false, win32::kAccessDenied,
         win32::kSuccess},
        {"a folder", [](const auto& p) { return ::mkdir(p.c_str(), 0777) == 0; }, false, win32::kAccessDenied,
         win32::kFileExists},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ChunkFolder folder(kSectors, kSector);
        const std::filesystem::path path = folder.path() / kJournalName;
        ASSERT_TRUE(row.plant(path));
        Bytes bytes;
        // A store without owners reads another user's regular file but refuses a link, a FIFO or a
        // folder with access denied.
        EXPECT_EQ(folder.Journal().Read(bytes), row.plainRead);
        FolderJournalStore journal(folder.folder(), kJournalName, owners);
        // With owners, anything not a regular file of root or kOwner reads as no journal.
        EXPECT_EQ(journal.Read(bytes), row.trusted ? win32::kSuccess : win32::kFileNotFound);
        if (row.trusted) {
            EXPECT_EQ(bytes, record);
        } else {
            EXPECT_EQ(journal.Remove(), win32::kSuccess);
            // symlink_status checks the entry itself, so a link whose target exists still counts,
            // and one left dangling would too.
            EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path)))
                << "not the journal's to remove";
        }
        // The link and FIFO rows succeed, so the planted entry is replaced. The folder row fails
        // with kFileExists.
        EXPECT_EQ(journal.WriteRecord(record), row.write);
        if (row.write == win32::kSuccess) {
            // The name now holds a regular file, not the planted link. It was written by root, one
            // of the owners, so the trusted read takes it.
            EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
            EXPECT_EQ(journal.Read(bytes), win32::kSuccess);
            EXPECT_EQ(bytes, record);
        }
    }
}

}  // namespace
}  // namespace cv::volume::testing

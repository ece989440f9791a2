// The partition engine cut at every step of every kind of run: encryption,
// the hand-over, decryption, re-encryption and a turn-back. A child process
// runs the engine as the progress dialog does and ends at the n-th step,
// once as a kill -9 (what reached the page cache stays) and once as a power
// cut (writes not yet synced are lost; one row keeps a torn first sector of
// the oldest). The parent then goes on as a user would (continue, or turn
// back) and ends with a decryption whose SHA-256 must be the original's.
// Decryptions and re-encryptions run on sectors scrambled (as our
// encryption leaves them) and not scrambled (scramble flags 1). The
// disk is a loop device named by path when the tests run as root, else a
// regular file.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>

#include "volume/partition/chunk_run.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/progress_file.h"
#include "tests/support/file_cut.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

constexpr size_t kDiskBytes = 1024 * 1024;

const PartitionKeyPacket kKeyA = TestPacket(1);
const PartitionKeyPacket kKeyB = TestPacket(2);

// The step at which the child ends (0: none), and the steps seen so far.
int gCutAt = 0;
int gSteps = 0;

void OnStep(PartitionCryptStep) {
    if (++gSteps == gCutAt) CutHere();
}

PartitionCryptError RunTo(const PartitionDisk& disk, uint32_t operation, const PartitionKeyPacket* key,
                          const PartitionKeyPacket* oldKey = nullptr, bool background = false, int stopAfter = 0) {
    // Three chunks, the last a short one.
    PartitionCryptRequest request = disk.Request(operation, key, oldKey, uint32_t(disk.sectors() * 2 / 5));
    request.background = background;
    std::atomic<bool> stop{false};
    int chunks = 0;
    return RunPartitionCrypt(request, stop, [&](uint64_t, uint64_t) { stop = ++chunks == stopAfter; }).error;
}

using DiskStep = std::function<PartitionCryptError(const PartitionDisk&)>;

struct Scenario {
    const char* name;
    DiskStep setup;                     // before the run that is cut
    DiskStep run;                       // the run that is cut
    DiskStep resume;                    // what the user starts again while an operation is recorded
    const PartitionKeyPacket* keys[2];  // the partition's key at the end, or before the run
    bool bothSectorSizes;               // else 512-byte sectors only: every row syncs many times
};

PartitionCryptError Nothing(const PartitionDisk&) { return PartitionCryptError::kNone; }
PartitionCryptError Encrypt(const PartitionDisk& disk) { return RunTo(disk, kPartitionEncrypt, &kKeyA); }
PartitionCryptError Decrypt(const PartitionDisk& disk) { return RunTo(disk, kPartitionDecrypt, &kKeyA); }
PartitionCryptError Reencrypt(const PartitionDisk& disk) { return RunTo(disk, kPartitionReencrypt, &kKeyB, &kKeyA); }
// Stopped after two chunks: what a turn-back starts from.
PartitionCryptError StoppedAfterTwoChunks(const PartitionDisk& disk, uint32_t operation) {
    const PartitionCryptError stopped = RunTo(disk, operation, &kKeyA, nullptr, false, 2);
    return stopped == PartitionCryptError::kStopped ? PartitionCryptError::kNone : stopped;
}
// Encrypted whole elsewhere, without the scrambler (scramble flags 1).
PartitionCryptError EncryptUnscrambled(const PartitionDisk& disk) {
    EncryptDisk(disk, kKeyA, 1);
    return PartitionCryptError::kNone;
}

const Scenario kScenarios[] = {
    {"encryption", Nothing, Encrypt, Encrypt, {&kKeyA, nullptr}, true},
    {"encryption turned back", Nothing, Encrypt, Decrypt, {&kKeyA, nullptr}, false},
    {"hand-over",
     Nothing,
     [](const PartitionDisk& disk) { return RunTo(disk, kPartitionEncrypt, &kKeyA, nullptr, true); },
     Encrypt,
     {&kKeyA, nullptr},
     true},
    {"decryption", Encrypt, Decrypt, Decrypt, {&kKeyA, nullptr}, false},
    {"re-encryption", Encrypt, Reencrypt, Reencrypt, {&kKeyB, &kKeyA}, false},
    {"turn-back",
     [](const PartitionDisk& disk) { return StoppedAfterTwoChunks(disk, kPartitionEncrypt); },
     Decrypt,
     Decrypt,
     {&kKeyA, nullptr},
     false},
    {"decryption without the scrambler", EncryptUnscrambled, Decrypt, Decrypt, {&kKeyA, nullptr}, false},
    {"re-encryption without the scrambler", EncryptUnscrambled, Reencrypt, Reencrypt, {&kKeyB, &kKeyA}, false},
    {"decryption without the scrambler turned back",
     [](const PartitionDisk& disk) {
         EncryptUnscrambled(disk);
         return StoppedAfterTwoChunks(disk, kPartitionDecrypt);
     },
     Encrypt,
     Encrypt,
     {&kKeyA, nullptr},
     false},
};

// Whether an operation is recorded: a count, or a journal of the first
// chunk (one of another chunk is stale: its count was saved).
bool Recorded(const PartitionDisk& disk) {
    const ProgressFileRead read = ReadPartitionProgress(disk.folder(), kDiskProgressName, disk.sectors());
    if (read.state == ProgressFileState::kMissing) return false;
    if (read.record.Processed != 0) return true;
    std::vector<uint8_t> bytes;
    if (FolderJournalStore(disk.folder(), kDiskJournalName).Read(bytes) != 0) return false;
    const ChunkJournalParse parse = ParseChunkJournal(bytes);
    return parse.status == ChunkJournalStatus::kValid && CountBefore(parse.journal.batch) == 0;
}

// As a user goes on after the cut: the recorded operation resumed (or
// turned back) until none is left, then the partition decrypted with the key
// it is under; a partition left plain has nothing to decrypt.
void FinishAsUser(const PartitionDisk& disk, const Scenario& scenario) {
    // A progress file at count 0 without a journal records no operation.
    for (int round = 0; Recorded(disk) && round < 3; ++round) {
        ASSERT_EQ(scenario.resume(disk), PartitionCryptError::kNone);
    }
    ASSERT_FALSE(Recorded(disk));
    for (const PartitionKeyPacket* key : scenario.keys) {
        if (key == nullptr) break;
        const PartitionCryptError error = RunTo(disk, kPartitionDecrypt, key);
        if (error == PartitionCryptError::kNone) return;
        ASSERT_EQ(error, PartitionCryptError::kWrongKey);
    }
}

class PartitionCryptCutTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(PartitionCryptCutTest, EveryStepOfEveryRunRecoversToTheOriginal) {
    const uint32_t sector = GetParam();
    const CutRow kinds[] = {
        {CutKind::kKill, 0, "kill -9"},
        {CutKind::kPowerCut, 0, "power cut"},
        {CutKind::kPowerCut, sector, "power cut keeping a torn sector"},
    };
    const PartitionCryptSeam::Observer before = PartitionCryptSeam::Set(&OnStep);
    bool loop = false;
    for (const Scenario& scenario : kScenarios) {
        if (sector != 512 && !scenario.bothSectorSizes) continue;
        int steps = 0;
        {
            PartitionDisk disk(kDiskBytes, sector);
            loop = disk.UseLoop();
            ASSERT_EQ(scenario.setup(disk), PartitionCryptError::kNone);
            gCutAt = 0;
            gSteps = 0;
            ASSERT_EQ(scenario.run(disk), PartitionCryptError::kNone) << scenario.name;
            steps = gSteps;
        }
        ASSERT_GT(steps, 8) << scenario.name;
        for (const CutRow& kind : kinds) {
            for (int at = 1; at <= steps; ++at) {
                SCOPED_TRACE(std::string(scenario.name) + ", " + kind.name + " at step " + std::to_string(at));
                PartitionDisk disk(kDiskBytes, sector);
                disk.UseLoop();
                ASSERT_EQ(scenario.setup(disk), PartitionCryptError::kNone);
                const int child = RunCutChild({kind.kind, 0, kind.tornBytes}, [&] {
                    gCutAt = at;
                    gSteps = 0;
                    scenario.run(disk);
                    return 0;
                });
                EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : kPowerCutExit);
                FinishAsUser(disk, scenario);
                EXPECT_EQ(Sha256Hex(disk.Read()), Sha256Hex(disk.original()));
                EXPECT_FALSE(Recorded(disk));
            }
        }
    }
    PartitionCryptSeam::Set(before);
    if (!loop) std::printf("[ NOTE ] ran on regular files: loop devices need root\n");
}

// A loop device held by another exclusive opener (as a mounted file system
// holds its device) is busy and stays untouched; once free, the engine
// takes its sector size from the device and the round trip is exact.
TEST_P(PartitionCryptCutTest, HeldLoopIsBusyThenRoundTrips) {
    PartitionDisk disk(kDiskBytes, GetParam());
    if (!disk.UseLoop()) GTEST_SKIP() << "loop devices need root";
    {
        UniqueFd holder(::open(disk.disk().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC));
        ASSERT_TRUE(holder.valid());
        EXPECT_EQ(RunTo(disk, kPartitionEncrypt, &kKeyA), PartitionCryptError::kBusy);
        EXPECT_EQ(disk.Read(), disk.original());
        EXPECT_FALSE(Recorded(disk));
    }
    PartitionCryptJob job;
    ASSERT_EQ(job.Prepare(disk.Request(kPartitionEncrypt, &kKeyA)), PartitionCryptError::kNone);
    EXPECT_EQ(job.sectorSize(), GetParam());
    // While the engine holds it, nobody else can claim it.
    EXPECT_FALSE(UniqueFd(::open(disk.disk().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC)).valid());
    std::atomic<bool> stop{false};
    ASSERT_EQ(job.Run(stop), PartitionCryptError::kNone);
    job.Close();
    EXPECT_NE(Sha256Hex(disk.Read()), Sha256Hex(disk.original()));
    ASSERT_EQ(Decrypt(disk), PartitionCryptError::kNone);
    EXPECT_EQ(Sha256Hex(disk.Read()), Sha256Hex(disk.original()));
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionCryptCutTest, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace cv::volume::testing

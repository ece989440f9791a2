// The partition engine end to end on disk files: encryption, decryption and
// re-encryption round trips to the exact plaintext, for 512-byte and 4 KiB
// sectors; pausing and continuing; the downward turn-back keeping the
// recorded operation; the hand-over's count; the compatibility table; and
// the refusals that must change nothing (wrong key, incompatible operation,
// a start that is not plain, a busy lock, a volume too large for the count,
// a volume that shrinks under the run).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>

#include "tests/support/as_user.h"
#include "volume/image_crypt.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/plain_probe.h"
#include "volume/partition/progress_file.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

constexpr size_t kDiskBytes = 1024 * 1024;  // 2048 sectors of 512 bytes, 256 of 4 KiB

PartitionCryptError RunAll(const PartitionCryptRequest& request) {
    std::atomic<bool> stop{false};
    return RunPartitionCrypt(request, stop).error;
}

// Runs until `chunks` chunks are done, then stops.
PartitionCryptError RunChunks(const PartitionCryptRequest& request, int chunks) {
    std::atomic<bool> stop{false};
    int done = 0;
    return RunPartitionCrypt(request, stop,
                             [&](uint64_t, uint64_t) {
                                 if (++done == chunks) stop = true;
                             })
        .error;
}

PartitionProgressFile Progress(const PartitionDisk& disk) {
    const ProgressFileRead read = ReadPartitionProgress(disk.folder(), kDiskProgressName, disk.sectors());
    EXPECT_EQ(read.state, ProgressFileState::kValid);
    return read.record;
}

TEST(PartitionCryptCompatibilityTest, TableOfRequestedAndRecorded) {
    struct Row {
        uint32_t requested, recorded;
        PartitionRunMode mode;
    } rows[] = {
        {kPartitionEncrypt, kPartitionEncrypt, PartitionRunMode::kContinue},
        {kPartitionEncrypt, kPartitionDecrypt, PartitionRunMode::kTurnBack},
        {kPartitionEncrypt, kPartitionReencrypt, PartitionRunMode::kRefused},
        {kPartitionDecrypt, kPartitionEncrypt, PartitionRunMode::kTurnBack},
        {kPartitionDecrypt, kPartitionDecrypt, PartitionRunMode::kContinue},
        {kPartitionDecrypt, kPartitionReencrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionEncrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionDecrypt, PartitionRunMode::kRefused},
        {kPartitionReencrypt, kPartitionReencrypt, PartitionRunMode::kContinue},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(PartitionCompatibility(row.requested, row.recorded), row.mode)
            << row.requested << "/" << row.recorded;
    }
}

TEST(PartitionCryptCompatibilityTest, HandOverIsAt512KiBOr1024Sectors) {
    EXPECT_EQ(HandOverSectors(512, 1u << 20), 1024u);
    EXPECT_EQ(HandOverSectors(4096, 1u << 20), 128u);
    EXPECT_EQ(HandOverSectors(512, 100), 100u);
}

TEST(PartitionCryptDiskTest, SwapFixtureIsPlainAndRandomBytesAreNot) {
    const std::vector<uint8_t> plain = SwapPlaintext(kPlainProbeBytes);
    EXPECT_TRUE(IsPlainStart(plain));
    std::vector<uint8_t> noise = plain;
    std::memset(noise.data() + 4096 - 10, 0, 10);
    EXPECT_FALSE(IsPlainStart(noise));
}

class PartitionCryptTest : public ::testing::TestWithParam<uint32_t> {
protected:
    PartitionDisk disk_{kDiskBytes, GetParam()};
    PartitionKeyPacket keyA_ = TestPacket(1);
    PartitionKeyPacket keyB_ = TestPacket(2);
};

TEST_P(PartitionCryptTest, EncryptReencryptDecryptComeBackExactly) {
    ASSERT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyA_)), PartitionCryptError::kNone);
    EXPECT_FALSE(disk_.Has(".bin"));
    EXPECT_FALSE(disk_.Has(".jnl"));
    const std::vector<uint8_t> encrypted = disk_.Read();
    EXPECT_NE(Sha256Hex(encrypted), Sha256Hex(disk_.original()));
    EXPECT_FALSE(IsPlainStart(std::span(encrypted).first(kPlainProbeBytes)));

    ASSERT_EQ(RunAll(disk_.Request(kPartitionReencrypt, &keyB_, &keyA_)), PartitionCryptError::kNone);
    EXPECT_NE(disk_.Read(), encrypted);
    // The old key no longer opens it.
    EXPECT_EQ(RunAll(disk_.Request(kPartitionDecrypt, &keyA_)), PartitionCryptError::kWrongKey);
    ASSERT_EQ(RunAll(disk_.Request(kPartitionDecrypt, &keyB_)), PartitionCryptError::kNone);
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    EXPECT_FALSE(disk_.Has(".bin"));
}

TEST_P(PartitionCryptTest, PausedEncryptionContinuesAndIsRecorded) {
    ASSERT_EQ(RunChunks(disk_.Request(kPartitionEncrypt, &keyA_, nullptr, 32), 2), PartitionCryptError::kStopped);
    const PartitionProgressFile record = Progress(disk_);
    EXPECT_EQ(record.Operation, kPartitionEncrypt);
    EXPECT_EQ(record.Processed, 64u);
    EXPECT_FALSE(disk_.Has(".jnl")) << "a pause leaves no journal to keep the service from mounting";
    // Another key is refused before anything changes.
    const std::vector<uint8_t> half = disk_.Read();
    EXPECT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyB_)), PartitionCryptError::kWrongKey);
    EXPECT_EQ(disk_.Read(), half);
    // A re-encryption is refused, as is the file's operation.
    EXPECT_EQ(RunAll(disk_.Request(kPartitionReencrypt, &keyB_, &keyA_)), PartitionCryptError::kIncompatible);
    EXPECT_EQ(disk_.Read(), half);
    ASSERT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyA_)), PartitionCryptError::kNone);
    ASSERT_EQ(RunAll(disk_.Request(kPartitionDecrypt, &keyA_)), PartitionCryptError::kNone);
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
}

TEST_P(PartitionCryptTest, TurnBackRunsDownKeepingTheRecordedOperation) {
    ASSERT_EQ(RunChunks(disk_.Request(kPartitionEncrypt, &keyA_, nullptr, 16), 5), PartitionCryptError::kStopped);
    ASSERT_EQ(Progress(disk_).Processed, 80u);
    // A turn-back stopped after two chunks: still an encryption, 32 sectors fewer.
    ASSERT_EQ(RunChunks(disk_.Request(kPartitionDecrypt, &keyA_, nullptr, 16), 2), PartitionCryptError::kStopped);
    PartitionProgressFile record = Progress(disk_);
    EXPECT_EQ(record.Operation, kPartitionEncrypt);
    EXPECT_EQ(record.Processed, 48u);
    PartitionCryptJob job;
    ASSERT_EQ(job.Prepare(disk_.Request(kPartitionDecrypt, &keyA_, nullptr, 16)), PartitionCryptError::kNone);
    EXPECT_TRUE(job.turningBack());
    EXPECT_EQ(job.workTotal(), 48u);
    std::atomic<bool> stop{false};
    ASSERT_EQ(job.Run(stop), PartitionCryptError::kNone);
    job.Close();
    EXPECT_FALSE(disk_.Has(".bin"));
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
}

TEST_P(PartitionCryptTest, DecryptionTurnedBackIsEncryptedAgain) {
    ASSERT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyA_)), PartitionCryptError::kNone);
    const std::vector<uint8_t> encrypted = disk_.Read();
    ASSERT_EQ(RunChunks(disk_.Request(kPartitionDecrypt, &keyA_, nullptr, 16), 3), PartitionCryptError::kStopped);
    EXPECT_EQ(Progress(disk_).Operation, kPartitionDecrypt);
    ASSERT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyA_)), PartitionCryptError::kNone);
    EXPECT_EQ(disk_.Read(), encrypted);
    EXPECT_FALSE(disk_.Has(".bin"));
}

TEST_P(PartitionCryptTest, HandOverLeavesItsCountForTheService) {
    PartitionCryptRequest request = disk_.Request(kPartitionEncrypt, &keyA_, nullptr, kPartitionChunkSectors);
    request.background = true;
    std::atomic<bool> stop{false};
    const PartitionCryptOutcome outcome = RunPartitionCrypt(request, stop);
    ASSERT_EQ(outcome.error, PartitionCryptError::kNone);
    EXPECT_TRUE(outcome.handedOver);
    const PartitionProgressFile record = Progress(disk_);
    EXPECT_EQ(record.Operation, kPartitionEncrypt);
    EXPECT_EQ(record.Processed, GetParam() == 512 ? 1024u : 128u);
    EXPECT_FALSE(disk_.Has(".jnl"));
    const std::vector<uint8_t> now = disk_.Read();
    const size_t handed = size_t(record.Processed) * GetParam();
    EXPECT_TRUE(std::equal(now.begin() + handed, now.end(), disk_.original().begin() + handed));
    EXPECT_FALSE(std::equal(now.begin(), now.begin() + handed, disk_.original().begin()));
    // The rest goes on in the foreground too (the box is for a fresh start only).
    request.background = true;
    ASSERT_EQ(RunPartitionCrypt(request, stop).error, PartitionCryptError::kNone);
    ASSERT_EQ(RunAll(disk_.Request(kPartitionDecrypt, &keyA_)), PartitionCryptError::kNone);
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
}

TEST_P(PartitionCryptTest, StartsEncryptedWithoutTheScramblerAreDecrypted) {
    // Sectors written by an encryption that left the scrambler out.
    EncryptDisk(disk_, keyA_, 1);
    PartitionCryptJob job;
    ASSERT_EQ(job.Prepare(disk_.Request(kPartitionDecrypt, &keyA_)), PartitionCryptError::kNone);
    EXPECT_EQ(job.scrambleFlags(), 1u);
    std::atomic<bool> stop{false};
    ASSERT_EQ(job.Run(stop), PartitionCryptError::kNone);
    job.Close();
    EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
}

// A run on sectors without the scrambler, paused and then continued or
// turned back: the later runs find the flags in the saved digests.
TEST_P(PartitionCryptTest, PausedRunsWithoutTheScramblerGoOnWithTheirFlags) {
    struct Row {
        const char* name;
        uint32_t operation;
        const PartitionKeyPacket* key;
        const PartitionKeyPacket* oldKey;
        uint32_t then;                    // the operation asked for after the pause
        const PartitionKeyPacket* plain;  // the key the partition is decrypted with at the end
    } rows[] = {
        {"decryption continued", kPartitionDecrypt, &keyA_, nullptr, kPartitionDecrypt, nullptr},
        {"decryption turned back", kPartitionDecrypt, &keyA_, nullptr, kPartitionEncrypt, &keyA_},
        {"re-encryption continued", kPartitionReencrypt, &keyB_, &keyA_, kPartitionReencrypt, &keyB_},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        disk_.Write(disk_.original());
        EncryptDisk(disk_, keyA_, 1);
        const std::vector<uint8_t> encrypted = disk_.Read();
        ASSERT_EQ(RunChunks(disk_.Request(row.operation, row.key, row.oldKey, 16), 3), PartitionCryptError::kStopped);
        PartitionCryptJob job;
        ASSERT_EQ(job.Prepare(disk_.Request(row.then, row.key, row.oldKey, 16)), PartitionCryptError::kNone);
        EXPECT_EQ(job.scrambleFlags(), 1u);
        std::atomic<bool> stop{false};
        ASSERT_EQ(job.Run(stop), PartitionCryptError::kNone);
        job.Close();
        EXPECT_FALSE(disk_.Has(".bin"));
        if (row.then == kPartitionEncrypt) {
            EXPECT_EQ(disk_.Read(), encrypted) << "turned back exactly";
        }
        if (row.plain != nullptr) {
            ASSERT_EQ(RunAll(disk_.Request(kPartitionDecrypt, row.plain)), PartitionCryptError::kNone);
        }
        EXPECT_EQ(Sha256Hex(disk_.Read()), Sha256Hex(disk_.original()));
    }
}

TEST_P(PartitionCryptTest, RefusalsChangeNothing) {
    std::vector<uint8_t> noise(disk_.original().size(), 0x5A);
    struct LockRefused final : PartitionVolumeLock {
        bool Lock() override { return false; }
        void Unlock(bool) override {}
    } busy;
    struct Row {
        const char* name;
        bool noisy;  // the disk holds no plaintext
        uint32_t operation;
        bool withLock;
        PartitionCryptError expected;
    } rows[] = {
        {"decrypting a plain disk", false, kPartitionDecrypt, false, PartitionCryptError::kWrongKey},
        {"re-encrypting a plain disk", false, kPartitionReencrypt, false, PartitionCryptError::kWrongKey},
        {"encrypting a start that is not plain", true, kPartitionEncrypt, false, PartitionCryptError::kNotPlain},
        {"a lock refused (a busy file system)", false, kPartitionEncrypt, true, PartitionCryptError::kBusy},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t>& before = row.noisy ? noise : disk_.original();
        disk_.Write(before);
        PartitionCryptRequest request = disk_.Request(row.operation, &keyB_, &keyA_);
        if (row.withLock) request.lock = &busy;
        EXPECT_EQ(RunAll(request), row.expected);
        EXPECT_EQ(disk_.Read(), before);
        EXPECT_FALSE(disk_.Has(".jnl"));
        EXPECT_FALSE(disk_.Has(".bin") && Progress(disk_).Processed != 0);
    }
}

TEST_P(PartitionCryptTest, VolumeShrinkingUnderTheRunFailsWithoutLosingTheCount) {
    PartitionCryptJob job;
    ASSERT_EQ(job.Prepare(disk_.Request(kPartitionEncrypt, &keyA_, nullptr, 64)), PartitionCryptError::kNone);
    std::atomic<bool> stop{false};
    int chunks = 0;
    ASSERT_EQ(job.Run(stop, [&](uint64_t, uint64_t) { stop = ++chunks == 2; }), PartitionCryptError::kStopped);
    // The device goes away past the chunks done: a short read fails the
    // run, never shrinking the total.
    std::filesystem::resize_file(disk_.file(), kDiskBytes / 2);
    stop = false;
    EXPECT_EQ(job.Run(stop), PartitionCryptError::kWriteFailed);
    job.Close();
    // Every chunk before the new end went through; the count stays theirs.
    EXPECT_EQ(job.count(), disk_.sectors() / 2);
    EXPECT_EQ(Progress(disk_).Processed, job.count());
    EXPECT_EQ(Progress(disk_).Operation, kPartitionEncrypt);
}

// Records whether the run asked for the partition's mounts back.
struct RecordingLock final : PartitionVolumeLock {
    bool Lock() override { return true; }
    void Unlock(bool remount) override { remounted = remount; }
    std::optional<bool> remounted;
};

// The step at which the progress file is put out of reach (a folder in its
// place), so that the chunk's count cannot be saved.
std::optional<PartitionCryptStep> gBreakAt;
std::filesystem::path gProgressPath;

void BreakProgressFile(PartitionCryptStep step) {
    if (step != gBreakAt) return;
    gBreakAt.reset();
    std::filesystem::remove(gProgressPath);
    std::filesystem::create_directory(gProgressPath);
}

// A fresh encryption that fails after its first chunk began leaves sectors
// half encrypted at count 0: the file systems never come back over them.
TEST_P(PartitionCryptTest, FirstChunkBegunIsNeverRemounted) {
    struct Row {
        const char* name;
        std::optional<PartitionCryptStep> breakAt;  // none: stopped before the first chunk
        bool remounted;
    } rows[] = {
        {"stopped before the first chunk", std::nullopt, true},
        {"count lost after the journal", PartitionCryptStep::kJournalWritten, false},
        {"count lost after the chunk", PartitionCryptStep::kChunkWritten, false},
    };
    gProgressPath = disk_.file().parent_path() / kDiskProgressName;
    const PartitionCryptSeam::Observer before = PartitionCryptSeam::Set(&BreakProgressFile);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(gProgressPath);
        disk_.Write(disk_.original());
        gBreakAt = row.breakAt;
        RecordingLock lock;
        PartitionCryptRequest request = disk_.Request(kPartitionEncrypt, &keyA_);
        request.lock = &lock;
        const std::atomic<bool> stop{!row.breakAt};
        EXPECT_EQ(RunPartitionCrypt(request, stop).error,
                  row.breakAt ? PartitionCryptError::kWriteFailed : PartitionCryptError::kStopped);
        EXPECT_EQ(lock.remounted, row.remounted);
    }
    PartitionCryptSeam::Set(before);
}

// A count without an operation tells nothing of which sectors are in which
// form: refused, never taken for a fresh start.
TEST_P(PartitionCryptTest, CountWithoutOperationIsRefused) {
    PartitionProgressFile record{};
    record.Processed = 64;
    ASSERT_EQ(CreatePartitionProgress(disk_.folder(), kDiskProgressName, record), 0u);
    EXPECT_EQ(RunAll(disk_.Request(kPartitionEncrypt, &keyA_)), PartitionCryptError::kStateFailed);
    EXPECT_EQ(disk_.Read(), disk_.original());
}

// The engine runs as the user: one who may not write the volume or its
// state is refused before the file systems are taken offline, and a lock
// refused for want of rights is no busy volume. Nothing changes.
TEST_P(PartitionCryptTest, UserWithoutWriteAccessIsRefusedBeforeTheLock) {
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    struct UserLock final : PartitionVolumeLock {
        explicit UserLock(bool denied) : denied(denied) {}
        bool Lock() override {
            taken = true;
            return !denied;
        }
        void Unlock(bool) override {}
        bool AccessDenied() const override { return denied; }
        bool denied;
        bool taken = false;
    };
    struct Row {
        const char* name;
        mode_t folderMode, diskMode;
        bool progressFile;  // one of root's, 0660
        bool lockDenied;
        PartitionCryptError expected;
        bool locked;
    } rows[] = {
        {"may only read the volume", 0777, 0644, false, false, PartitionCryptError::kOpenFailed, false},
        {"may not write the state folder", 0755, 0666, false, false, PartitionCryptError::kOpenFailed, false},
        {"may not write the progress file", 0777, 0666, true, false, PartitionCryptError::kOpenFailed, false},
        {"refused by the lock", 0777, 0666, false, true, PartitionCryptError::kOpenFailed, true},
        {"may write both", 0777, 0666, false, false, PartitionCryptError::kNone, true},
    };
    const std::filesystem::path folder = disk_.file().parent_path();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        disk_.Write(disk_.original());
        std::filesystem::remove(folder / kDiskProgressName);
        if (row.progressFile) {
            PartitionProgressFile record{};
            record.Operation = kPartitionEncrypt;
            ASSERT_EQ(CreatePartitionProgress(disk_.folder(), kDiskProgressName, record), 0u);
        }
        ASSERT_EQ(::chmod(folder.c_str(), row.folderMode), 0);
        ASSERT_EQ(::chmod(disk_.file().c_str(), row.diskMode), 0);
        const int result = cvdrv::testing::AsUser(54321, [&] {
            UserLock lock(row.lockDenied);
            PartitionCryptRequest request = disk_.Request(kPartitionEncrypt, &keyA_);
            request.lock = &lock;
            return int(RunAll(request)) * 2 + (lock.taken ? 1 : 0);
        });
        EXPECT_EQ(result, int(row.expected) * 2 + (row.locked ? 1 : 0));
        if (row.expected != PartitionCryptError::kNone) {
            EXPECT_EQ(disk_.Read(), disk_.original());
            EXPECT_FALSE(disk_.Has(".jnl"));
        }
    }
    EXPECT_STREQ(PartitionCryptErrorText(PartitionCryptError::kOpenFailed), "STR_PART_OPENDISK");
}

INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionCryptTest, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return std::to_string(info.param); });

TEST(PartitionCryptLimitTest, VolumeOf2To32SectorsIsRefused) {
    PartitionDisk disk(4096, 512);
    std::filesystem::resize_file(disk.file(), (uint64_t(1) << 32) * 512);
    const PartitionKeyPacket key = TestPacket(1);
    EXPECT_EQ(RunAll(disk.Request(kPartitionEncrypt, &key)), PartitionCryptError::kTooLarge);
    EXPECT_FALSE(disk.Has(".bin"));
}

}  // namespace
}  // namespace cv::volume::testing

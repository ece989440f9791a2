// The background encryption of a partition the management program handed
// over: the service encrypts the rest while the disk is in use, an unmount
// stops it with its work counted, a remount goes on, and a batch a crash cut
// off is finished at the next mount through its journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "cvguard/tests/handed_over_fixture.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/sync/named_objects.h"

namespace cvguard::testing {
namespace {

using BackgroundEncryption = HandedOverPartition;
using namespace cvdrv;
using cv::volume::ChunkBatch;
using cv::volume::SectorHash;

TEST_F(BackgroundEncryption, TheServiceFinishesWhatTheProgramHandedOver) {
    const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
    ASSERT_EQ(reply.Status, 0u);
    ExpectFinished(Path("part.img"), reply.Handle, original_);
}

// The same on a block device, a loop device named by path.
TEST_F(BackgroundEncryption, ALoopDeviceNamedByPathIsFinishedToo) {
    cv::LoopDevice loop;
    if (const std::error_code error = cv::LoopDevice::Attach(Path("part.img"), false, &loop)) {
        GTEST_SKIP() << "no loop device: " << error.message();
    }
    std::filesystem::remove(StateFile(Path("part.img"), ".bin"));
    WriteProgress(kHandedOver, loop.Path());
    const KDISK_MOUNT_REPLY reply = MountPartition(material_, loop.Path());
    ASSERT_EQ(reply.Status, 0u);
    EXPECT_TRUE(EncryptionEnds(*Disk(reply.Handle)));
    EXPECT_FALSE(std::filesystem::exists(StateFile(loop.Path(), ".bin")));
    Bytes plain(original_.size());
    ASSERT_TRUE(Read(reply.Handle, 0, plain));
    EXPECT_TRUE(plain == original_);
    EXPECT_EQ(UnmountFunc(server_, reply.Handle), 0u);
}

// Writes while the encryption runs, below its fence, in the batch it
// journalled and past it, are all kept.
TEST_F(BackgroundEncryption, WritesWhileItRunsAreKept) {
    const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
    ASSERT_EQ(reply.Status, 0u);
    Bytes expected = original_;
    for (const uint64_t sector : {8u, 1030u, 5000u, 9990u, 2000u, 7000u}) {
        const Bytes data = Pattern(4 * kSectorSize, uint8_t(sector));
        ASSERT_TRUE(Write(reply.Handle, sector * kSectorSize, data)) << sector;
        std::copy(data.begin(), data.end(), expected.begin() + ptrdiff_t(sector * kSectorSize));
    }
    ExpectFinished(Path("part.img"), reply.Handle, expected);
}

// Partitions whose rest is not a multiple of a batch, a step or a piece of
// a batch's source read, with writes at the first and last sectors and
// across a batch's end while it runs: every sector ends encrypted once, as
// the fixture's own encryption of the whole plaintext has it.
TEST_F(BackgroundEncryption, EveryEdgeOfTheRunIsEncryptedOnce) {
    constexpr uint64_t kBatch = 32768;  // 16 MiB of 512-byte sectors
    struct Row {
        const char* what;
        uint64_t rest;  // sectors after the hand-over
    };
    const Row rows[] = {
        {"one sector", 1},
        {"two source pieces and a few sectors", 2 * 2048 + 7},
        {"one whole batch", kBatch},
        {"a batch and a part of a step", kBatch + IdleThread::kStepSectors + 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const uint64_t sectors = kHandedOver + row.rest;
        Prepare(sectors);
        const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
        ASSERT_EQ(reply.Status, 0u);
        Bytes expected = original_;
        // Sector 0, the first and the last above the hand-over, and two
        // sectors on either side of the first batch's end.
        const uint64_t writes[][2] = {
            {1, 1}, {kHandedOver, 1}, {sectors - 1, 1}, {std::min(kHandedOver + kBatch, sectors) - 1, 2}};
        for (const auto& [sector, count] : writes) {
            const uint64_t n = std::min(count, sectors - sector);
            const Bytes data = Pattern(n * kSectorSize, uint8_t(sector + 3));
            ASSERT_TRUE(Write(reply.Handle, sector * kSectorSize, data)) << sector;
            std::copy(data.begin(), data.end(), expected.begin() + ptrdiff_t(sector * kSectorSize));
        }
        ExpectFinished(Path("part.img"), reply.Handle, expected);
    }
}

// An unmount stops the encryption with what it did synced and counted; the
// next mount goes on from there.
TEST_F(BackgroundEncryption, AnUnmountStopsItAndARemountGoesOn) {
    // Holding the disk mutex keeps the encryption waiting until it is let go.
    const std::u16string name = VolumeName(Path("part.img"));
    std::string mutexName = "IdleThreadMutex_" + StateFile(Path("part.img"), ".bin").string();
    std::replace_if(
        mutexName.begin() + 16, mutexName.end(), [](char c) { return c == '/' || c == ':'; }, '_');
    const auto held = cv::sync::CreateMutex(mutexName, true);
    ASSERT_TRUE(held);
    KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
    ASSERT_EQ(reply.Status, 0u);
    // Stopped while it waits: nothing done, nothing lost.
    EXPECT_EQ(UnmountFunc(server_, reply.Handle), 0u);
    EXPECT_EQ(Progress(Path("part.img")), kHandedOver);
    EXPECT_TRUE(ReadFile(Path("part.img")) == Encrypted(original_, kHandedOver));

    // Stopped in the middle (or, on a fast machine, after the end).
    reply = MountPartition(material_, Path("part.img"));
    ASSERT_EQ(reply.Status, 0u);
    const auto disk = Disk(reply.Handle);
    held->Release();
    for (int i = 0; i < 60000 && disk->EncryptionFence == kHandedOver; ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    EXPECT_EQ(UnmountFunc(server_, reply.Handle), 0u);
    const std::optional<uint32_t> counted = Progress(Path("part.img"));
    const uint64_t encrypted = counted ? *counted : kSectors;
    EXPECT_GE(encrypted, kHandedOver);
    EXPECT_TRUE(ReadFile(Path("part.img")) == Encrypted(original_, encrypted)) << "counted: " << encrypted;

    reply = MountPartition(material_, Path("part.img"));
    ASSERT_EQ(reply.Status, 0u);
    ExpectFinished(Path("part.img"), reply.Handle, original_);
}

// A read-only mount honours the fence but changes nothing.
TEST_F(BackgroundEncryption, AReadOnlyMountOnlyReads) {
    const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"), true);
    ASSERT_EQ(reply.Status, 0u);
    EXPECT_EQ(Disk(reply.Handle)->EncryptionFence, kHandedOver);
    EXPECT_FALSE(Disk(reply.Handle)->idle);
    Bytes plain(original_.size());
    ASSERT_TRUE(Read(reply.Handle, 0, plain));
    EXPECT_TRUE(plain == original_);
    EXPECT_EQ(UnmountFunc(server_, reply.Handle), 0u);
    EXPECT_EQ(Progress(Path("part.img")), kHandedOver);
}

// A batch cut off by a crash: its journal names the plain sectors' hashes,
// some of them are already encrypted, the count is still the batch's start.
// The mount finishes the batch before anything reads the disk.
TEST_F(BackgroundEncryption, AMountFinishesTheBatchACrashCut) {
    ChunkBatch batch;
    batch.operation = cv::volume::kPartitionEncrypt;
    batch.sectorSize = kSectorSize;
    batch.count = uint32_t(kSectors - kHandedOver);
    batch.firstSector = kHandedOver;
    batch.keyDigest = KeyDigest();
    std::vector<SectorHash> hashes;
    for (uint64_t s = kHandedOver; s < kSectors; ++s) {
        hashes.push_back(cv::volume::HashSector(std::span(original_).subspan(s * kSectorSize, kSectorSize)));
    }
    const Bytes record = cv::volume::EncodeChunkRecord(batch, hashes);
    ASSERT_FALSE(record.empty());
    cv::volume::ChunkChecksum checksum;
    std::copy(record.end() - cv::volume::kChunkChecksumSize, record.end(), checksum.begin());
    // Sector 6000 was rewritten (plain, above the fence) after the journal.
    Bytes rewritten = original_;
    const Bytes newSector = Pattern(kSectorSize, 60);
    std::copy(newSector.begin(), newSector.end(), rewritten.begin() + 6000 * kSectorSize);
    const auto amendment = cv::volume::EncodeChunkAmendment(checksum, {6000, cv::volume::HashSector(newSector)});
    Bytes amended = record;
    amended.insert(amended.end(), amendment.begin(), amendment.end());
    // A bad amendment before a good one: damaged, nothing to trust.
    Bytes damaged = record;
    damaged.insert(damaged.end(), cv::volume::kChunkAmendmentSize, 0x5A);
    damaged.insert(damaged.end(), amendment.begin(), amendment.end());

    struct Row {
        const char* what;
        uint64_t done;  // sectors below it encrypted
        const Bytes* plain;
        const Bytes* journal;
        bool refused;
    };
    const Row rows[] = {
        {"cut before its first step", kHandedOver, &original_, &record, false},
        {"cut in the middle", 3584, &original_, &record, false},
        {"cut after its last step", kSectors, &original_, &record, false},
        {"cut with a rewritten sector", 5120, &rewritten, &amended, false},
        {"a damaged journal", 3584, &original_, &damaged, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Bytes stored = Encrypted(*row.plain, row.done);
        WriteFile(Path("part.img"), stored);
        WriteProgress(kHandedOver, Path("part.img"));
        WriteFile(StateFile(Path("part.img"), ".jnl"), *row.journal);
        const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
        if (row.refused) {
            EXPECT_EQ(reply.Status, kMountFailed);
            EXPECT_TRUE(ReadFile(Path("part.img")) == stored) << "nothing changed";
            EXPECT_EQ(ReadFile(StateFile(Path("part.img"), ".jnl")), *row.journal);
            std::filesystem::remove(StateFile(Path("part.img"), ".jnl"));
            continue;
        }
        ASSERT_EQ(reply.Status, 0u);
        ExpectFinished(Path("part.img"), reply.Handle, *row.plain);
    }

    // A read-only mount cannot finish a cut batch: refused, nothing changed.
    const Bytes stored = Encrypted(original_, 3584);
    WriteFile(Path("part.img"), stored);
    WriteProgress(kHandedOver, Path("part.img"));
    WriteFile(StateFile(Path("part.img"), ".jnl"), record);
    EXPECT_EQ(MountPartition(material_, Path("part.img"), true).Status, kMountFailed);
    EXPECT_TRUE(ReadFile(Path("part.img")) == stored);
    EXPECT_EQ(Progress(Path("part.img")), kHandedOver);
}

// The key's digest in the progress file decides: another key is refused.
TEST_F(BackgroundEncryption, AnotherKeysEncryptionIsRefused) {
    ImageKeyMaterial other = material_;
    other.MasterKey[5] ^= 1;
    cv::volume::PartitionProgressFile record{};
    record.Processed = kHandedOver;
    record.Operation = cv::volume::kPartitionEncrypt;
    ASSERT_TRUE(cv::volume::PartitionKeyDigest(other, record.KeyDigest));
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    WriteFile(StateFile(Path("part.img"), ".bin"), Bytes(bytes, bytes + sizeof record));
    EXPECT_EQ(MountPartition(material_, Path("part.img")).Status, kMountFailed);
    EXPECT_TRUE(ReadFile(Path("part.img")) == Encrypted(original_, kHandedOver));
}

}  // namespace
}  // namespace cvguard::testing

// The partition mount without its dialog: the key check on the partition's
// start (scramble flags 0 and 1, whole volume sectors), the states that
// refuse a mount (one the user may not open as such), the facade's record
// and the message of each status, and where a key file lies.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "client/drives/drive_status.h"
#include "client/partition/key_file_place.h"
#include "client/partition/partition_key_check.h"
#include "client/partition/partition_mount.h"
#include "tests/support/as_user.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "volume/partition/progress_file.h"
#include "volume/partition/state_folder.h"

namespace cv::volume::testing {
namespace {

// Registers the cipher environment once for the whole binary. The returned pointer is kept only so
// registration runs during static initialisation.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

// One MiB, which is 2048 sectors at 512 bytes or 256 sectors at 4096 bytes.
constexpr size_t kDiskBytes = 1024 * 1024;

class PartitionKeyCheckTest : public ::testing::TestWithParam<uint32_t> {
protected:
    void SetUp() override {
        // 512-byte sectors work on any PartitionDisk. 4096-byte sectors need UseLoop to succeed,
        // and the skip message ties that to root.
        if (GetParam() != 512 && !disk_.UseLoop()) GTEST_SKIP() << "4 KiB sectors need a loop device (root)";
    }
    // The disk is built from GetParam() when the fixture is constructed, before SetUp runs, so
    // each sector size gets its own disk.
    PartitionDisk disk_{kDiskBytes, GetParam()};
    // keyA_ always does the encrypting; keyB_ serves only as the wrong key.
    const PartitionKeyPacket keyA_ = TestPacket(1);
    const PartitionKeyPacket keyB_ = TestPacket(2);
};

TEST_P(PartitionKeyCheckTest, TheKeyOpensThePartitionWithTheFlagsItWasEncryptedWith) {
    const std::string volume = disk_.disk().string();
    struct Case {
        const char* what;
        int encryptedWith;  // -1: left plain
        const PartitionKeyPacket* key;
        // The value ProvePartitionKey must return: the scramble flags the key opens the partition
        // with, or nullopt when it opens it with none.
        std::optional<uint32_t> proven;
    } cases[] = {
        {"scrambled, right key", 0, &keyA_, 0u},
        {"unscrambled, right key", 1, &keyA_, 1u},
        {"scrambled, another key", 0, &keyB_, std::nullopt},
        {"plain partition", -1, &keyA_, std::nullopt},
    };
    for (const Case& c : cases) {
        // Each case rewrites the same disk, either re-encrypting it with keyA_ under the case's
        // flags or restoring the plain original. So no case depends on the one before it.
        if (c.encryptedWith >= 0) {
            ASSERT_NO_FATAL_FAILURE(EncryptDisk(disk_, keyA_, uint32_t(c.encryptedWith)));
        } else {
            disk_.Write(disk_.original());
        }
        // For example, "unscrambled, right key" encrypts with flags 1, so the proof must come back
        // as exactly 1u.
        EXPECT_EQ(ProvePartitionKey(volume, *c.key), c.proven) << c.what;
        for (const uint32_t flags : {0u, 1u}) {
            // Only the proven flags may pass. For the unscrambled case, flags 0 gives false and
            // flags 1 gives true. For nullopt cases both flags give false, because nullopt equals
            // no flags value.
            EXPECT_EQ(CheckPartitionKey(volume, *c.key, flags), c.proven == flags) << c.what << " flags " << flags;
        }
    }
}

// Runs every PartitionKeyCheckTest once with 512-byte sectors and once with 4096-byte sectors.
INSTANTIATE_TEST_SUITE_P(SectorSizes, PartitionKeyCheckTest, ::testing::Values(512u, 4096u));

TEST(PartitionKeyCheckFailures, AnUnreadableVolumeOrUnknownCipherFails) {
    PartitionDisk disk(kDiskBytes, 512);
    PartitionKeyPacket key = TestPacket(1);
    ASSERT_NO_FATAL_FAILURE(EncryptDisk(disk, key, 0));
    // A baseline that must pass, so each later false can be blamed on the one thing that changed.
    EXPECT_TRUE(CheckPartitionKey(disk.disk().string(), key, 0));
    // A path that does not exist, a folder, and a relative path are each refused.
    EXPECT_FALSE(CheckPartitionKey((disk.file().parent_path() / "missing").string(), key, 0));
    EXPECT_FALSE(CheckPartitionKey(disk.file().parent_path().string(), key, 0)) << "a folder";
    EXPECT_FALSE(CheckPartitionKey("relative/disk", key, 0));
    // Flipping bits of the data algorithm's identifier leaves no cipher to match it, even though
    // the disk is unchanged.
    key.DataAlgo.Data1 ^= 0x5A5A5A5A;
    EXPECT_FALSE(CheckPartitionKey(disk.disk().string(), key, 0)) << "no cipher for the data algorithm";
    // Cuts the image to 100 bytes, less than one 512-byte sector. A fresh packet is used because
    // key was altered above.
    std::filesystem::resize_file(disk.file(), 100);
    EXPECT_FALSE(CheckPartitionKey(disk.disk().string(), TestPacket(1), 0)) << "shorter than a sector";
}

// An encryption cut in its first chunk by a power cut: the chunk's write
// lost, the start still plain, its journal beside a progress file of count 0.
// The start proves nothing then: the recorded digest proves the key, with
// the scramble flags the engine encrypts with; the mount recovers the chunk.
TEST(PartitionKeyCheckCutStart, TheRecordedDigestProvesTheKeyWhileTheFirstChunkWaits) {
    if (::geteuid() != 0) GTEST_SKIP() << "the state folder belongs to root and the group \"disk\"";
    // Points the state folder at a scratch root for this test, so real state files are untouched.
    cv::test::ScopedStateRoot root;
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), 0u) << why;
    UniqueFd folder;
    ASSERT_EQ(OpenPartitionStateFolder(folder, why), 0u) << why;
    PartitionDisk disk(kDiskBytes, 512);
    // The state-file names below come from this same string, so the key checks must get the
    // identical name to find them.
    const std::string volume = "\\??\\" + disk.disk().string();
    const PartitionKeyPacket keyA = TestPacket(1);
    const PartitionKeyPacket keyB = TestPacket(2);
    ImageKeyMaterial material{};
    // Records digests of keyA's material at 512-byte sectors and flags 0 under the progress file's
    // name. So a proof through the record can only yield 0u.
    PacketKeyMaterial(keyA, 512, 0, material);
    ASSERT_EQ(SaveKeyDigests(folder.get(), *PartitionStateFileName(volume, kProgressFileExtension), kPartitionEncrypt,
                             material, nullptr),
              0u);
    const std::filesystem::path journal =
        PartitionStateFolderPath() / *PartitionStateFileName(volume, kJournalFileExtension);
    const struct {
        const char* what;
        bool journalled;
        const PartitionKeyPacket* key;
        std::optional<uint32_t> proven;
    } cases[] = {
        {"the recorded key", true, &keyA, 0u},
        {"another key", true, &keyB, std::nullopt},
        // Without a journal nothing was written: the plain start refuses every key.
        {"the recorded key, no journal", false, &keyA, std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.journalled) {
            // Only whether the journal exists differs between cases; its content is a short fixed
            // string.
            std::ofstream(journal) << "CVCJ";
        } else {
            std::filesystem::remove(journal);
        }
        // With the journal present, the recorded digest decides the proof. Without it, the plain
        // start is read and refuses keyA as well.
        EXPECT_EQ(ProvePartitionKey(volume, *c.key), c.proven) << c.what;
        for (const uint32_t flags : {0u, 1u}) {
            EXPECT_EQ(CheckPartitionKey(volume, *c.key, flags), c.proven == flags) << c.what << " flags " << flags;
        }
    }
}

TEST(PartitionMountRefusalTest, TwoKeysOrAnUnknownStateRefuse) {
    const struct {
        PartitionState state;
        const char* refusal;
    } cases[] = {
        {PARTST_NORMAL, nullptr},
        {PARTST_ENCRYPTED, nullptr},
        {PARTST_ENCRYPTING, nullptr},
        {PARTST_DECRYPTING, "STR_PART_INCOMPATIBLE"},
        {PARTST_RECRYPTING, "STR_PART_INCOMPATIBLE"},
        {PARTST_UNKNOWN, "STR_PART_DAMAGED"},
        {PARTST_NOACCESS, "STR_PART_OPENDISK"},
    };
    for (const auto& c : cases) {
        const char* refusal = PartitionMountRefusal(c.state);
        // Null becomes an empty string on both sides, so the comparison is on text rather than on
        // pointers.
        EXPECT_EQ(refusal == nullptr ? std::string() : refusal, c.refusal == nullptr ? std::string() : c.refusal)
            << c.state;
    }
    // A missing path fails for a reason other than access, so the state is UNKNOWN, not NOACCESS.
    EXPECT_EQ(PartitionStateOf("/nonexistent/partition"), PARTST_UNKNOWN);
}

TEST(PartitionMountTest, OnlyStatusZeroMountsAndEveryOtherShowsItsMessage) {
    const struct {
        int status;
        bool mounted;
        const char* text;  // the start of the box's text; null: no box
    } cases[] = {
        {kDriveOk, true, nullptr},
        {kDriveSystemError, false, "STR_ERROR_MOUNT"},
        {kDriveDriverError, false, "STR_ERROR_MOUNT"},
        {kDriveNoMemory, false, "STR_NO_MEMORY"},
        {kDriveUnsupportedAlgorithm, false, "STR_UNSUPP_ALG"},
        {kDriveDriverNoMemory, false, "STR_MOUNT_NOMEM"},
        {kDriveCannotOpen, false, "STR_MOUNT_CANT_OPEN"},
        {kDriveAccessDenied, false, "STR_MOUNT_ACCESS_DENIED"},
        // Outside the listed codes: the generic message with the status's name.
        {kDriveLetterInUse, false, "STR_ERROR_MOUNT\n("},
        {kDriveAlreadyMounted, false, "STR_ERROR_MOUNT\n("},
        {kDriveInvalidParameter, false, "STR_ERROR_MOUNT\n("},
    };
    const PartitionKeyPacket packet = TestPacket(3);
    const std::string volume = "\\\\?\\Volume{5b0c6e2a-9d41-4f3b-8e27-1a6c0d9f4e83}\\";
    for (const auto& c : cases) {
        RecordingBoxes boxes;
        MountRequest asked;
        // Slot 20 is a letter slot, so the request's folder must stay empty. The lambda records
        // the request and returns the case's status.
        const bool mounted = MountPartition(volume, packet, MountPoint(20, nullptr), [&](const MountRequest& request) {
            asked = request;
            return c.status;
        });
        EXPECT_EQ(mounted, c.mounted) << c.status;
        EXPECT_EQ(asked.slot, 20) << c.status;
        EXPECT_EQ(asked.imagePath, volume);
        EXPECT_TRUE(asked.folder.empty());
        EXPECT_FALSE(asked.readOnly);
        // The literal 1u ties this test to the numeric value of kKeyModePassword.
        EXPECT_EQ(asked.keyMode, 1u);
        // The same address proves the request points at this packet rather than at a copy.
        EXPECT_EQ(asked.key.bytes, &packet);
        EXPECT_EQ(asked.key.length, sizeof packet);
        if (c.text == nullptr) {
            EXPECT_TRUE(boxes.shown.empty()) << c.status;
        } else {
            ASSERT_EQ(boxes.shown.size(), 1u) << c.status;
            // rfind(text, 0) == 0 is a prefix test. Unlisted statuses must start with
            // "STR_ERROR_MOUNT\n(", which shows the status name was added. Boxes hold bare keys
            // here, which the expectations rely on.
            EXPECT_EQ(boxes.shown[0].text.rfind(c.text, 0), 0u) << c.status << ": " << boxes.shown[0].text;
            EXPECT_EQ(boxes.shown[0].icon, BoxIcon::kError);
        }
    }
    // The fallback message, checked directly: the generic key with statusName set.
    const std::string named = MessageOfPartitionMount(kDriveLetterInUse).key;
    EXPECT_EQ(named, "STR_ERROR_MOUNT");
    EXPECT_TRUE(MessageOfPartitionMount(kDriveLetterInUse).statusName);
}

// The mount's OK with an opened packet: the key proven on the partition
// before the facade is asked; a wrong key never reaches it.
TEST(MountOpenedPartitionTest, OnlyAKeyThatOpensThePartitionReachesTheFacade) {
    // With no state folder, the state comes from the partition start alone.
    const test::ScopedStateRoot root;  // no state folder: the state is the start's
    PartitionDisk disk(kDiskBytes, 512);
    const PartitionKeyPacket right = TestPacket(1);
    // Encrypted with flags 1, so the right key proves only without the scrambler.
    ASSERT_NO_FATAL_FAILURE(EncryptDisk(disk, right, 1));
    const struct {
        const char* what;
        PartitionKeyPacket key;
        std::string volume;
        int calls;
        const char* box;
    } cases[] = {
        {"the right key (without the scrambler)", right, disk.disk().string(), 1, nullptr},
        {"another key", TestPacket(2), disk.disk().string(), 0, "STR_PART_INVKEY"},
        {"no such partition", right, "/nonexistent/partition", 0, "STR_PART_DAMAGED"},
    };
    for (const auto& c : cases) {
        RecordingBoxes boxes;
        int calls = 0;
        // The facade always reports success, so a false result can only come from the state or key
        // checks before it. calls counts whether it was reached.
        const bool mounted = MountOpenedPartition(c.volume, c.key, MountPoint(20, nullptr), [&](const MountRequest&) {
            ++calls;
            return kDriveOk;
        });
        EXPECT_EQ(mounted, c.calls == 1) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        // Exactly the expected box, or none when the mount succeeds.
        EXPECT_EQ(boxes.Texts(), c.box ? std::vector<std::string>{c.box} : std::vector<std::string>{}) << c.what;
    }
}

// A partition the user may not open is refused as not the user's, never as
// damaged, and the facade is not asked.
TEST(MountOpenedPartitionTest, APartitionTheUserMayNotOpenIsRefusedAsSuch) {
    // Switching to another user needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
    const test::ScopedStateRoot root;
    PartitionDisk disk(kDiskBytes, 512);
    const PartitionKeyPacket right = TestPacket(1);
    ASSERT_NO_FATAL_FAILURE(EncryptDisk(disk, right, 1));  // root's: a loop node, or a file in root's folder
    // The lambda runs as the unprivileged user and returns 0 only when every check passes. The
    // codes 1, 2 and 3 name the check that failed, since the result comes back only as this
    // number.
    EXPECT_EQ(cvdrv::testing::AsUser(cvdrv::testing::kNobody,
                                     [&] {
                                         // First confirms the state really is NOACCESS and not
                                         // UNKNOWN, so the box checked below comes from the access
                                         // refusal.
                                         if (PartitionStateOf(disk.disk().string()) != PARTST_NOACCESS) return 1;
                                         RecordingBoxes boxes;
                                         int calls = 0;
                                         const bool mounted =
                                             MountOpenedPartition(disk.disk().string(), right, MountPoint(20, nullptr),
                                                                  [&](const MountRequest&) {
                                                                      ++calls;
                                                                      return kDriveOk;
                                                                  });
                                         // A refusal must neither mount nor call the facade.
                                         if (mounted || calls != 0) return 2;
                                         return boxes.Texts() == std::vector<std::string>{"STR_PART_OPENDISK"} ? 0 : 3;
                                     }),
              0);
}

// A key file on the partition: on its file system, or under a folder a
// mount of it shows (a FUSE mount's files carry a device of their own).
TEST(KeyFilePlaceTest, OnThePartitionByDeviceOrByMount) {
    // Sixteen MiB, and the test is skipped without a loop device.
    PartitionDisk disk(16 << 20, 512);
    if (!disk.UseLoop()) GTEST_SKIP() << "needs a loop device (root)";
    struct stat loop {};
    ASSERT_EQ(::stat(disk.disk().c_str(), &loop), 0);
    const std::filesystem::path elsewhere = disk.file().parent_path() / "elsewhere.key";
    std::ofstream(elsewhere) << "key";
    // The loop device's "major:minor" text, in the form the mount entries below carry.
    const std::string partition = std::to_string(major(loop.st_rdev)) + ":" + std::to_string(minor(loop.st_rdev));
    const std::filesystem::path folder = disk.file().parent_path();
    // The matching cases show a mount counts when its source is the disk or its "major:minor" is
    // the partition's, and only while its folder holds the key file.
    const struct {
        const char* what;
        std::vector<MountEntry> table;
        bool on;
    } cases[] = {
        {"no mount of it", {}, false},
        {"a FUSE mount of it over the key's folder",
         {{folder, "fuseblk", disk.disk().string(), 1, 0, "0:77", "/", "rw", "rw"}},
         true},
        {"its own mount over the key's folder",
         {{folder, "ext4", "/dev/other", 1, 0, partition, "/", "rw", "rw"}},
         true},
        {"another device's mount over it", {{folder, "ext4", "/dev/null", 1, 0, "1:3", "/", "rw", "rw"}}, false},
        {"its mount elsewhere",
         {{"/mnt/elsewhere", "ext4", disk.disk().string(), 1, 0, partition, "/", "rw", "rw"}},
         false},
    };
    for (const auto& c : cases) EXPECT_EQ(KeyFileOnPartition(elsewhere, disk.disk(), c.table), c.on) << c.what;
    // A key file that does not exist is never on the partition, even under a matching mount.
    EXPECT_FALSE(KeyFileOnPartition(folder / "missing.key", disk.disk(), cases[1].table)) << "a missing key file";
    // The image file is not a block device, so no mount can be matched to it.
    EXPECT_FALSE(KeyFileOnPartition(elsewhere, disk.file(), cases[1].table)) << "no block device";
}

}  // namespace
}  // namespace cv::volume::testing

// The partition dialog's mount and dismount entries: the facade is asked
// only with a key that opens the partition, the dismount asks about files
// in use, and the mount state changes after a mount and every dismount.
#include <gtest/gtest.h>

#include "cvhub/common/program_flags.h"
#include "cvhub/partitions/partition_mount_entries.h"
#include "cvhub/testing/quiet_drives.h"
#include "platform/sync/named_objects.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::hub {
namespace {

// Registers the cipher host environment with gtest at static initialisation, so it is set up
// before any test here runs; the constant is never read.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);

// Whether the mount state changed since the last call.
bool MountStateChanged() {
    const auto event = MountStateChangedEvent();
    // A zero timeout polls without blocking, and the reset that follows means the next call
    // reports only changes that come after this one.
    const bool set = event->Wait(0) == sync::kWaitObject0;
    event->Reset();
    return set;
}

struct DismountRecorder : testing::QuietDrives {
    bool UnmountMountPointWithQuestion(const std::string& mountPoint, bool mode) override {
        asked.push_back(mountPoint + (mode ? "|question" : "|quitting"));
        return answer;
    }
    std::vector<std::string> asked;
    bool answer = true;
};

TEST(PartitionMountEntries, TheDismountAsksAboutFilesInUseAndTheStateChanges) {
    // Drains any change left by earlier tests, so the first check in the loop sees only this
    // dismount.
    MountStateChanged();
    for (const bool answer : {true, false}) {
        DismountRecorder drives;
        drives.answer = answer;
        // The facade's answer comes back unchanged, and a single question is asked with the mode
        // that adds "|question".
        EXPECT_EQ(DismountPartition(drives, "P:"), answer);
        EXPECT_EQ(drives.asked, std::vector<std::string>{"P:|question"});
        EXPECT_TRUE(MountStateChanged()) << "after every dismount, done or not";
    }
}

TEST(PartitionMountEntries, OnlyAKeyThatOpensThePartitionMountsAndChangesTheState) {
    const test::ScopedStateRoot root;
    volume::testing::PartitionDisk disk(1024 * 1024, 512);
    const volume::PartitionKeyPacket right = volume::testing::TestPacket(1);
    // Encrypts the disk with packet 1, so packet 2 does not open it.
    ASSERT_NO_FATAL_FAILURE(volume::testing::EncryptDisk(disk, right, 0));
    // Drains the state event after the setup, so each pass checks only its own mount.
    MountStateChanged();
    for (const bool rightKey : {false, true}) {
        volume::testing::RecordingBoxes boxes;
        int calls = 0;
        // The callback stands in for the driver: it counts calls, checks that slot 13 comes from
        // the mount point, and reports success.
        const bool mounted =
            MountPartitionEntry(disk.disk().string(), rightKey ? right : volume::testing::TestPacket(2),
                                volume::MountPoint(13, nullptr), [&](const volume::MountRequest& request) {
                                    ++calls;
                                    EXPECT_EQ(request.slot, 13);
                                    return volume::kDriveOk;
                                });
        EXPECT_EQ(mounted, rightKey);
        EXPECT_EQ(calls, rightKey ? 1 : 0);
        EXPECT_EQ(MountStateChanged(), rightKey);
        // A wrong key never reaches the driver and leaves exactly one STR_PART_INVKEY box; the
        // right key shows none.
        EXPECT_EQ(boxes.Texts(), rightKey ? std::vector<std::string>{} : std::vector<std::string>{"STR_PART_INVKEY"});
    }
}

}  // namespace
}  // namespace cv::hub

// The partition list on this machine's kernel. A loop device whose GPT
// partitions the kernel shows (added from its table, as partx -a adds them)
// lists each under its volume name, with its first mount, label, size and
// sector size, while the partitions of a loop device over a file in our own
// disks' folder are left out. A whole loop device (named by path, as the
// partition engine's tests name one) is no partition: it is never listed,
// with or without a table. A user who may not open the disk is offered none
// of its partitions and told why. Needs root and loop devices.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/partition/partition_mount.h"
#include "platform/base/state_root.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/volumes/volume_names.h"
#include "tests/support/as_user.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/partitioned_loop.h"
#include "tests/system/user_programs.h"
#include "volume/partition/partition_list.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFirstGuid = "6f1c3a52-8e0d-4b7a-9c21-5d4e3f2a1b01";
constexpr const char* kSecondGuid = "6f1c3a52-8e0d-4b7a-9c21-5d4e3f2a1b02";
constexpr const char* kOurDiskGuid = "6f1c3a52-8e0d-4b7a-9c21-5d4e3f2a1b03";

const volume::VolumeRecord* RecordOf(const std::vector<volume::VolumeRecord>& records, const std::string& guid) {
    const auto found = std::find_if(records.begin(), records.end(), [&](const volume::VolumeRecord& record) {
        return record.volumeName == DosVolumeName(guid);
    });
    return found != records.end() ? &*found : nullptr;
}

class PartitionList : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = UserPrograms::Missing({"sgdisk", "mkfs.ext4"}); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
    }

    // The partitions of kFirstGuid and kSecondGuid on a loop device of their
    // own, the first holding ext4 labelled `label`; a skip where the machine
    // cannot show them.
    void MakePartitions(const std::string& label) {
        const fs::path file = root_.path() / (label + ".img");
        ASSERT_TRUE(MakeGptDisk(file, {kFirstGuid, kSecondGuid}));
        loop_ = std::make_unique<PartitionedLoop>(file);
        if (!loop_->missing().empty()) GTEST_SKIP() << loop_->missing();
        ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", label, loop_->Partition(1)}), 0);
    }

    test::ScopedStateRoot root_;
    std::unique_ptr<PartitionedLoop> loop_;
};

TEST_F(PartitionList, AWholeLoopDeviceIsNoPartition) {
    struct Row {
        const char* name;
        bool table;
    };
    for (const Row row : {Row{"ext4 without a table", false}, Row{"GPT table, attached without scanning", true}}) {
        SCOPED_TRACE(row.name);
        const fs::path file = root_.path() / "whole.img";
        if (row.table) {
            ASSERT_TRUE(MakeGptDisk(file, {kFirstGuid, kSecondGuid}));
        } else {
            { std::ofstream(file).flush(); }
            fs::resize_file(file, kGptPartitionBytes);
            ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-L", "cvwhole", file.string()}), 0);
        }
        LoopDevice loop;
        if (const std::error_code error = LoopDevice::Attach(file, false, &loop)) {
            GTEST_SKIP() << "no loop device: " << error.message();
        }
        const std::vector<volume::VolumeRecord> records = volume::ListFixedVolumes();
        for (const volume::VolumeRecord& record : records) {
            EXPECT_NE(record.device, loop.Path()) << record.volumeName;
            EXPECT_NE(record.label, "cvwhole") << record.volumeName;
        }
        EXPECT_EQ(RecordOf(records, kFirstGuid), nullptr) << "the kernel shows no partition of it";
        loop.Detach();
        fs::remove(file);
    }
}

TEST_F(PartitionList, PartitionsOfALoopDeviceAreListedUnlessItIsOneOfOurDisks) {
    ASSERT_NO_FATAL_FAILURE(MakePartitions("cvlist"));
    if (IsSkipped()) return;
    // A partitioned file in our disks' folder, as a disk of ours would be.
    const fs::path ours = DiskExport::DefaultFolder() / "ours.img";
    ASSERT_TRUE(MakeGptDisk(ours, {kOurDiskGuid, "6f1c3a52-8e0d-4b7a-9c21-5d4e3f2a1b04"}));
    const PartitionedLoop ourLoop(ours);
    ASSERT_EQ(ourLoop.missing(), "");
    const fs::path folder = root_.path() / "mounted";
    fs::create_directories(folder);
    ASSERT_EQ(::mount(loop_->Partition(1).c_str(), folder.c_str(), "ext4", 0, nullptr), 0);

    const std::vector<volume::VolumeRecord> records = volume::ListFixedVolumes();
    ::umount2(folder.c_str(), MNT_DETACH);
    const volume::VolumeRecord* first = RecordOf(records, kFirstGuid);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->device, fs::path(loop_->Partition(1)));
    EXPECT_EQ(first->mountPath, folder.string());
    EXPECT_EQ(first->label, "cvlist");
    EXPECT_EQ(first->bytes, kGptPartitionBytes);
    EXPECT_EQ(first->sectorSize, 512u);
    const volume::VolumeRecord* second = RecordOf(records, kSecondGuid);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->mountPath, "") << "not mounted";
    EXPECT_EQ(second->label, "") << "no file system";
    EXPECT_EQ(RecordOf(records, kOurDiskGuid), nullptr) << "a partition of our own disk's file";
}

// Who may open the disk decides what is offered: a member of "disk" (the
// group udev gives block devices) is offered its partitions, and a healthy
// one is plain to them; another user is offered none, the list counts them
// as partitions the user may not open, and one named to that user is not
// theirs to open, never damaged.
TEST_F(PartitionList, AUserWhoMayNotOpenTheDiskIsOfferedNoneOfItsPartitions) {
    ASSERT_NO_FATAL_FAILURE(MakePartitions("cvclosed"));
    if (IsSkipped()) return;
    const group* disk = ::getgrnam("disk");
    ASSERT_NE(disk, nullptr);
    constexpr uid_t kUser = 62151;
    fs::permissions(root_.path(), fs::perms(0755));  // the state root, as an installation's, may be searched
    const auto listing = [](bool member) {
        size_t closed = 0;
        const std::vector<volume::VolumeRecord> records = volume::ListFixedVolumes(&closed);
        const bool listed = RecordOf(records, kFirstGuid) != nullptr && RecordOf(records, kSecondGuid) != nullptr;
        const volume::PartitionState state = volume::PartitionStateOf(DosVolumeName(kFirstGuid));
        if (member) return listed && state == volume::PARTST_NORMAL ? 0 : 1;
        if (RecordOf(records, kFirstGuid) != nullptr || RecordOf(records, kSecondGuid) != nullptr) return 2;
        if (closed < 2) return 3;  // ours, and any other test's beside them
        return state == volume::PARTST_NOACCESS ? 0 : 4;
    };
    EXPECT_EQ(cvdrv::testing::AsUser(kUser, [&] { return listing(true); }, {disk->gr_gid}), 0) << "a member of disk";
    EXPECT_EQ(cvdrv::testing::AsUser(kUser, [&] { return listing(false); }), 0) << "another user";
}

}  // namespace
}  // namespace cv::system_test

// An encrypted partition mounted by its real volume name, as the management
// program mounts it: a GPT disk file on a loop device whose partitions are
// added to the kernel from its table (as partx -a adds them), the first one
// holding ext4 with the stored files. The partition list names it
// "\\?\Volume{GUID}\"; a member of "disk" encrypts it in place under that
// name, then mounts it through MountOpenedPartition, the drive facade and
// CVMount2 on a letter, where the stored files must read back, and dismounts
// and decrypts it; its file system is then clean with the same files. The
// loop device and its partition have the modes udev gives them (root:disk
// 0660): the volume name resolves through the whole disk's table, which the
// user reads. Needs root, loop devices, sgdisk, mkfs.ext4 and fsck.ext4.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "client/drives/virtual_driver.h"
#include "client/partition/partition_mount.h"
#include "platform/volumes/volume_names.h"
#include "tests/support/partition_disk.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/partitioned_loop.h"
#include "tests/system/stored_files.h"
#include "tests/system/user_programs.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_list.h"
#include "volume/partition/partition_status.h"

namespace cv::system_test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 62143;
constexpr const char* kGuid = "3c7e9a14-5b2d-4f60-8a1e-7d9c0b4e2f51";
constexpr char kLetter = 'X';
constexpr int kSlot = kLetter - 'C';

const volume::PartitionKeyPacket kKey = volume::testing::TestPacket(7);

gid_t DiskGroupId() {
    const group* disk = ::getgrnam("disk");
    return disk != nullptr ? disk->gr_gid : gid_t(6);
}

// The engine's whole run on the partition, as the progress dialog makes it
// without pauses; 0 when it ended well, else 100 + its error.
uint32_t RunEngine(const volume::VolumeRecord& partition, uint32_t operation) {
    volume::PartitionCryptRequest request;
    request.volumeName = partition.volumeName;
    request.device = partition.device;
    request.operation = operation;
    request.key = &kKey;
    const std::atomic<bool> stop{false};
    const volume::PartitionCryptOutcome outcome = volume::RunPartitionCrypt(request, stop);
    return outcome.error == volume::PartitionCryptError::kNone ? 0 : 100 + uint32_t(outcome.error);
}

class PartitionVolumeName : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = UserPrograms::Missing({"sgdisk", "mkfs.ext4", "fsck.ext4"}); !missing.empty()) {
            GTEST_SKIP() << missing;
        }
        ASSERT_TRUE(MakeGptDisk(root_.path() / "disk.img", {kGuid}));
        loop_ = std::make_unique<PartitionedLoop>(root_.path() / "disk.img");
        if (!loop_->missing().empty()) GTEST_SKIP() << loop_->missing();
        const std::string partition = loop_->Partition(1);
        ASSERT_TRUE(WriteStoredFiles(root_.path() / "files"));
        ASSERT_EQ(
            RunProgram({"mkfs.ext4", "-q", "-F", "-L", "byname", "-d", (root_.path() / "files").string(), partition}),
            0);
        ASSERT_EQ(programs_.Start(root_.path(), kUser, {kUser}), "");
    }
    void TearDown() override {
        if (HasFailure() && programs_.started()) std::cout << programs_.Logs() << programs_.ProgramLogs();
    }

    uint32_t AsDiskMember(const std::function<uint32_t()>& body) const {
        return programs_.As(kUser, body, 120, {DiskGroupId()});
    }

    // The partition's file system clean, with the stored files.
    bool CleanWithStoredFiles() const {
        const std::string partition = loop_->Partition(1);
        if (RunProgram({"fsck.ext4", "-f", "-n", partition}) != 0) return false;
        const fs::path folder = root_.path() / "check";
        fs::create_directories(folder);
        if (::mount(partition.c_str(), folder.c_str(), "ext4", MS_RDONLY, nullptr) != 0) return false;
        const bool intact = StoredFilesIntact(folder);
        ::umount2(folder.c_str(), 0);
        return intact;
    }

    test::ScopedStateRoot root_;
    std::unique_ptr<PartitionedLoop> loop_;
    UserPrograms programs_;
};

TEST_F(PartitionVolumeName, AnEncryptedPartitionIsMountedByItsVolumeNameThroughTheFacade) {
    const std::vector<volume::VolumeRecord> records = volume::ListFixedVolumes();
    const auto found = std::find_if(records.begin(), records.end(), [](const volume::VolumeRecord& record) {
        return record.volumeName == DosVolumeName(kGuid);
    });
    ASSERT_NE(found, records.end()) << "the partition list does not name the partition";
    const volume::VolumeRecord& partition = *found;
    ASSERT_EQ(partition.device, fs::path(loop_->Partition(1)));

    ASSERT_EQ(AsDiskMember([&] { return RunEngine(partition, volume::kPartitionEncrypt); }), 0u);
    EXPECT_EQ(volume::IsEncrypted(partition.device), volume::PARTST_ENCRYPTED);

    EXPECT_EQ(AsDiskMember([&]() -> uint32_t {
                  volume::testing::RecordingBoxes boxes;
                  const bool mounted = volume::MountOpenedPartition(
                      partition.volumeName, kKey, volume::MountPoint(kSlot, nullptr),
                      [](const volume::MountRequest& request) { return volume::VirtualDriver().Mount(request); });
                  if (!mounted) {
                      for (const std::string& text : boxes.Texts()) std::cerr << "box: " << text << "\n";
                      return 1;
                  }
                  const std::string ntName = "\\??\\Volume{" + std::string(kGuid) + "}";
                  if (!volume::VirtualDriver().IsImageMounted(ntName.c_str())) return 2;
                  if (!StoredFilesIntact(LetterFolder(kLetter))) return 3;
                  return uint32_t(volume::VirtualDriver().Unmount(kSlot, true));
              }),
              0u);
    EXPECT_EQ(MountMap() & (uint64_t{1} << kSlot), 0u);

    ASSERT_EQ(AsDiskMember([&] { return RunEngine(partition, volume::kPartitionDecrypt); }), 0u);
    EXPECT_TRUE(CleanWithStoredFiles());
}

}  // namespace
}  // namespace cv::system_test

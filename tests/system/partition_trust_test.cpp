// A partition whose encryption the management program handed over, on the
// installed road: the root service goes on with it only for a user who may
// write the partition's block device. A user who may not is refused with
// access denied, and nothing of the partition or its progress file changes;
// root mounts it and the service finishes the encryption in the background,
// and so does a member of "disk" while its files on the partition are in
// use. The partition is a loop device named by path ("\??\/dev/loopN"). Needs
// root, FUSE and loop devices.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "tests/support/image_fixture.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/handed_over_partition.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "tests/system/user_programs.h"
#include "tests/support/file_cut.h"
#include "tests/support/partition_disk.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/partition_status.h"
#include "volume/partition/state_folder.h"

namespace cv::system_test {
namespace {

const auto* const kCipherHost = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using cvguard::testing::Bytes;
using cvguard::testing::ReadFile;
using cvguard::testing::WriteFile;

constexpr uid_t kStranger = 62031;  // not in "disk": may not write the loop device
constexpr uid_t kMember = 62032;    // in "disk" (no passwd entry): may write it
constexpr uint32_t kSectorSize = kPartitionSectorSize;
constexpr uint64_t kSectors = 10000;
constexpr char kLetter = 'P';
constexpr const char* kControlDevice = "\\\\.\\cvdrv";

// The block device as udev leaves it on Debian, root:disk 0660 (this
// machine's may be root's alone), its owner and mode put back at the end:
// loop devices are shared by everything running here.
class DiskGroupDevice {
public:
    DiskGroupDevice(const std::filesystem::path& device, gid_t disk) : device_(device) {
        if (::stat(device.c_str(), &before_) != 0) return;
        saved_ = true;
        EXPECT_EQ(::chown(device.c_str(), 0, disk), 0);
        EXPECT_EQ(::chmod(device.c_str(), 0660), 0);
    }
    ~DiskGroupDevice() {
        if (!saved_) return;
        EXPECT_EQ(::chown(device_.c_str(), before_.st_uid, before_.st_gid), 0);
        EXPECT_EQ(::chmod(device_.c_str(), before_.st_mode & 07777), 0);
    }
    DiskGroupDevice(const DiskGroupDevice&) = delete;
    DiskGroupDevice& operator=(const DiskGroupDevice&) = delete;

private:
    std::filesystem::path device_;
    struct stat before_ {};
    bool saved_ = false;
};

class PartitionTrust : public StackTest {
protected:
    PartitionTrust() : StackTest({.openRoot = true, .dismount = {kLetter}}) {}

    Bytes Encrypted(const Bytes& plain, uint64_t count) const {
        const std::optional<Bytes> encrypted = partition_.Encrypted(plain, count);
        EXPECT_TRUE(encrypted.has_value());
        return encrypted.value_or(Bytes());
    }

    // A partition of `sectors` random bytes starting with a boot sector (for
    // the mount's key check), handed over.
    void HandOver(uint64_t sectors) {
        Bytes original = test::RandomBytes(sectors * kSectorSize, 33);
        original[0] = 0xEB;
        original[510] = 0x55;
        original[511] = 0xAA;
        HandOver(std::move(original));
    }
    // The partition `original` on a loop device, handed over.
    void HandOver(Bytes original) {
        original_ = std::move(original);
        if (const std::error_code error = partition_.HandOver(image_, original_)) {
            GTEST_SKIP() << "no loop device: " << error.message();
        }
        progress_ = partition_.progress();
        mount_ = partition_.MountRecord(kLetter);
    }

    // Mounted: the service finishes the encryption; every sector ends encrypted.
    void ExpectFinished() {
        EXPECT_TRUE(partition_.AwaitFinished(120)) << "the service finished the encryption";
        EXPECT_EQ(Dismount(kLetter, false), win32::kSuccess);
        partition_.loop().DropCache();
        EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, original_.size() / kSectorSize))
            << "every sector is encrypted";
    }

    HandedOverPartition partition_{31};
    Bytes original_;
    const std::filesystem::path image_ = root_.path() / "partition.img";
    std::filesystem::path progress_;
    std::vector<uint8_t> mount_;
};

TEST_F(PartitionTrust, OnlyAUserWhoMayWriteTheDeviceHasItsEncryptionFinished) {
    ASSERT_NO_FATAL_FAILURE(HandOver(kSectors));
    if (IsSkipped()) return;
    const Bytes before = ReadFile(progress_);
    const uint32_t refused = InChild(
        60, [&] { return Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_); }, kStranger);
    EXPECT_EQ(refused, win32::kAccessDenied);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, kHandedOverSectors)) << "the partition is untouched";
    EXPECT_EQ(ReadFile(progress_), before) << "and its progress file too";

    ASSERT_EQ(Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_), win32::kSuccess);
    ExpectFinished();
}

// A member of "disk" (no root) mounts an ext4 partition whose encryption was
// handed over: the service finishes it while the member's files on it are in
// use, one held open and another written and synced block by block
// meanwhile. Decrypted, the file system is sound and every file reads back
// as it was written.
TEST_F(PartitionTrust, AMemberOfDiskHasItsEncryptionFinishedWhileItsFilesAreInUse) {
    if (const std::string missing = UserPrograms::Missing({"mkfs.ext4", "debugfs", "e2fsck"}); !missing.empty()) {
        GTEST_SKIP() << missing;
    }
    const group* disk = ::getgrnam(volume::kBlockDeviceGroup);
    ASSERT_NE(disk, nullptr);
    // The file system, made from a folder of the member's files.
    const std::filesystem::path content = root_.path() / "content";
    std::filesystem::create_directories(content);
    std::map<std::string, Bytes> files;
    for (uint32_t i = 0; i < 6; ++i) {
        const std::string name = "file" + std::to_string(i);
        files[name] = test::RandomBytes((i + 1) * 1000003, 40 + i);
        WriteFile(content / name, files[name]);
        ASSERT_EQ(::chown((content / name).c_str(), kMember, kMember), 0);
    }
    const std::filesystem::path made = root_.path() / "made.img";
    { std::ofstream(made).flush(); }
    std::filesystem::resize_file(made, 192 << 20);  // a few seconds of encryption after the mount
    const std::string owner = "root_owner=" + std::to_string(kMember) + ":" + std::to_string(kMember);
    ASSERT_EQ(RunProgram({"mkfs.ext4", "-q", "-F", "-E", owner, "-d", content.string(), made.string()}), 0);
    ASSERT_NO_FATAL_FAILURE(HandOver(ReadFile(made)));
    if (IsSkipped()) return;
    const DiskGroupDevice device(partition_.loop().Path(), disk->gr_gid);

    ASSERT_EQ(InChild(60, [&] { return Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_); }, kMember,
                      {disk->gr_gid}),
              win32::kSuccess);
    const std::filesystem::path folder = LetterFolder(kLetter);
    ASSERT_TRUE(IsMountPoint(folder)) << "the partition's ext4 shows on the letter's folder";
    const std::unique_ptr<UserProcess> held = HoldOpen(kMember, folder / "file0");
    // Block k of the written file: 64 KiB of seed 100 + k, each synced.
    constexpr size_t kBlock = 64 << 10;
    const std::filesystem::path written = folder / "written";
    UserProcess writer(kMember, [&](const std::function<bool()>& stopping) {
        const int fd = ::open(written.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        uint32_t blocks = 0;
        for (; fd >= 0 && !stopping() && blocks < 400; ++blocks) {
            const Bytes block = test::RandomBytes(kBlock, 100 + blocks);
            if (::write(fd, block.data(), kBlock) != ssize_t(kBlock) || ::fsync(fd) != 0) break;
        }
        return fd >= 0 && ::close(fd) == 0 ? blocks : kChildTimedOut;
    });
    // How far the writer got while the service still encrypted: a fast
    // machine may finish before the first block (the contents are checked
    // all the same); told, not judged, as it depends on speed.
    uintmax_t writtenMeanwhile = 0;
    for (int i = 0; i < 12000 && std::filesystem::exists(progress_); ++i) {
        std::error_code missing;
        if (const uintmax_t size = std::filesystem::file_size(written, missing); !missing) writtenMeanwhile = size;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(std::filesystem::exists(progress_)) << "the service finished the encryption";
    std::cout << "written while the service encrypted: " << writtenMeanwhile << " bytes\n";
    const uint32_t blocks = writer.Finish();
    ASSERT_NE(blocks, kChildTimedOut);
    EXPECT_GT(blocks, 0u);
    ASSERT_EQ(held->Finish(), 0u) << "file0 was held open";
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);

    partition_.loop().DropCache();
    const std::filesystem::path plain = root_.path() / "plain.img";
    const std::optional<Bytes> decrypted = partition_.Decrypted(ReadFile(image_), original_.size() / kSectorSize);
    ASSERT_TRUE(decrypted.has_value());
    WriteFile(plain, *decrypted);
    std::string report;
    EXPECT_EQ(RunProgram({"e2fsck", "-f", "-n", plain.string()}, &report, &report), 0) << report;
    const auto contents = [&](const std::string& name) {
        std::string out;
        EXPECT_EQ(RunProgram({"debugfs", "-R", "cat /" + name, plain.string()}, &out, &report), 0) << report;
        return Bytes(out.begin(), out.end());
    };
    for (const auto& [name, bytes] : files) EXPECT_TRUE(contents(name) == bytes) << name;
    Bytes expected;
    for (uint32_t k = 0; k < blocks; ++k) {
        const Bytes block = test::RandomBytes(kBlock, 100 + k);
        expected.insert(expected.end(), block.begin(), block.end());
    }
    EXPECT_TRUE(contents("written") == expected) << blocks << " blocks";
}

// The service killed (kill -9) again and again while it encrypts a partition
// of several batches, each time just after it counted one: each new
// service's mount recovers the cut batch and goes on, and in the end every
// sector is encrypted exactly once.
TEST_F(PartitionTrust, AKilledServiceLosesNothingOfTheEncryption) {
    ASSERT_NO_FATAL_FAILURE(HandOver(100000));
    if (IsSkipped()) return;
    const uint64_t slot = uint64_t{1} << (kLetter - 'C');
    int killed = 0;
    for (std::optional<uint32_t> counted = partition_.Counted(); counted; counted = partition_.Counted()) {
        ASSERT_LT(killed, 8) << "the count does not move";
        const pid_t service = ServiceStack::ProcessOf("cvguard");
        ASSERT_GT(service, 0);
        // The driver host answers the mount only once the disk is set up,
        // while the service already encrypts: the count is watched meanwhile.
        std::thread mounting([this] { Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_); });
        for (int i = 0; i < 600000 && partition_.Counted() == counted; ++i) ::usleep(50);
        ::kill(service, SIGKILL);
        mounting.join();
        ++killed;
        ASSERT_TRUE(AwaitEnd(service, 30));
        // A service killed while the driver host still sets the disk up may
        // leave the letter taken: the driver host goes down with its disks too.
        stack_->Stop();
        ASSERT_EQ(stack_->Start(), win32::kSuccess);
        ASSERT_EQ(MountMap() & slot, 0u);
    }
    EXPECT_GT(killed, 1);
    partition_.loop().DropCache();
    EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, original_.size() / kSectorSize)) << "killed " << killed;
}

// The management program's hand-over cut by a power cut once its chunk was
// written: the write lost, the start is still plain while the chunk's
// journal waits beside a progress file of count 0, and the partition list
// offers a mount. A member of "disk" mounts it: the service proves the key
// by the recorded digest, recovers the chunk through the member's
// descriptor and finishes the encryption; decrypted, the partition is the
// original to the last byte.
TEST_F(PartitionTrust, AMemberMountsAPartitionWhoseHandOverWasCut) {
    const group* disk = ::getgrnam(volume::kBlockDeviceGroup);
    ASSERT_NE(disk, nullptr);
    original_ = test::RandomBytes(kSectors * kSectorSize, 35);
    original_[0] = 0xEB;
    original_[510] = 0x55;
    original_[511] = 0xAA;
    WriteFile(image_, original_);
    LoopDevice loop;
    if (const std::error_code error = LoopDevice::Attach(image_, false, &loop)) {
        GTEST_SKIP() << "no loop device: " << error.message();
    }
    const DiskGroupDevice device(loop.Path(), disk->gr_gid);
    const volume::PartitionKeyPacket key = volume::testing::TestPacket(9);
    volume::PartitionCryptRequest request;
    request.volumeName = "\\??\\" + loop.Path().string();
    request.device = loop.Path();
    request.key = &key;
    const auto run = [&request](uint32_t operation, bool background) {
        request.operation = operation;
        request.background = background;
        const std::atomic<bool> stop{false};
        return volume::RunPartitionCrypt(request, stop).error;
    };
    static const auto cutAfterTheChunk = [](volume::PartitionCryptStep step) {
        if (step == volume::PartitionCryptStep::kChunkWritten) volume::testing::CutHere();
    };
    const volume::PartitionCryptSeam::Observer before = volume::PartitionCryptSeam::Set(cutAfterTheChunk);
    const int child = volume::testing::RunCutChild({volume::testing::CutKind::kPowerCut, 0, 0}, [&] {
        run(volume::kPartitionEncrypt, true);
        return 0;
    });
    volume::PartitionCryptSeam::Set(before);
    ASSERT_EQ(child, volume::testing::kPowerCutExit);
    uint64_t processed = 0;
    ASSERT_EQ(volume::GetDiskStatus(request.volumeName, loop.Path(), kSectors, processed), volume::PARTST_ENCRYPTING);

    ImageKeyMaterial material{};
    volume::PacketKeyMaterial(key, kSectorSize, 0, material);
    const std::vector<uint8_t> mount = PartitionMountRecord(kLetter, loop.Path(), material);
    ASSERT_EQ(InChild(60, [&] { return Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount); }, kMember,
                      {disk->gr_gid}),
              win32::kSuccess);
    const std::filesystem::path progress =
        volume::PartitionStateFolderPath() /
        *volume::PartitionStateFileName(request.volumeName, volume::kProgressFileExtension);
    for (int i = 0; i < 1200 && std::filesystem::exists(progress); ++i) ::usleep(100000);
    EXPECT_FALSE(std::filesystem::exists(progress)) << "the service finished the encryption";
    ASSERT_EQ(Dismount(kLetter, false), win32::kSuccess);
    ASSERT_EQ(run(volume::kPartitionDecrypt, false), volume::PartitionCryptError::kNone);
    loop.DropCache();
    EXPECT_EQ(volume::testing::Sha256Hex(ReadFile(image_)), volume::testing::Sha256Hex(original_));
}

}  // namespace
}  // namespace cv::system_test

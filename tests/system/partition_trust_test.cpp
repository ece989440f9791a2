// A partition whose encryption the management program handed over, on the
// installed road: the root service goes on with it only for a user who may
// write the partition's block device. A user who may not is refused with
// access denied, and nothing of the partition or its progress file changes;
// root mounts it and the service finishes the encryption in the background.
// The partition is a loop device named by path ("\??\/dev/loopN"). Needs
// root, FUSE and loop devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "cvdrv/cvdrv_ioctl.h"
#include "cvguard/tests/image_fixture.h"
#include "platform/base/record_fields.h"
#include "platform/base/win32_errors.h"
#include "platform/diskexport/tests/system_requirements.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/stack_test.h"
#include "volume/image_crypt.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace cv::system_test {
namespace {

const auto* const kCipherHost = ::testing::AddGlobalTestEnvironment(new cv::testing::CipherHostEnvironment);

using cvguard::testing::Bytes;
using cvguard::testing::ReadFile;
using cvguard::testing::WriteFile;

constexpr uid_t kStranger = 62031;  // not in "disk": may not write the loop device
constexpr uint32_t kSectorSize = 512;
constexpr uint64_t kSectors = 10000;
constexpr uint32_t kHandedOver = 1024;
constexpr char kLetter = 'P';
constexpr const char* kControlDevice = "\\\\.\\cvdrv";

class PartitionTrust : public StackTest {
protected:
    PartitionTrust() : StackTest({.openRoot = true, .dismount = {kLetter}}) {}
    void SetUp() override {
        StackTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const Bytes master = test::RandomBytes(sizeof key_.MasterKey, 31);
        const Bytes iv = test::RandomBytes(sizeof key_.ScramblerIV, 32);
        std::copy(master.begin(), master.end(), key_.MasterKey);
        std::copy(iv.begin(), iv.end(), key_.ScramblerIV);
        key_.HashAlgo = CVALGOPEN_GUID_SHA1;
        key_.DataAlgo = CVALGOPEN_GUID_AES;
        key_.SectorSize = kSectorSize;
        key_.ScrambleFlags = 1;
    }

    Bytes Encrypted(Bytes plain, uint64_t upTo) const {
        ImageCryptContext context{};
        EXPECT_EQ(Image_CreatePartitionCryptContext(&key_, &context), 0);
        EXPECT_EQ(Image_EncryptSectors(&context, plain.data(), uint32_t(upTo), 0), 0);
        Image_DestroyCryptContext(&context);
        return plain;
    }

    // The driver's record for the partition on kLetter, with the key.
    std::vector<uint8_t> MountRecord(const std::filesystem::path& device) const {
        std::vector<uint8_t> record(sizeof(cvdrv::CVDRV_MOUNT_VOLUME), 0);
        uint8_t* at = record.data();
        PutFieldValue<uint16_t>(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, LetterCode), uint16_t(kLetter));
        PutFieldBytes(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, HashAlgorithm), &key_.HashAlgo, 16);
        PutFieldBytes(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, DataAlgorithm), &key_.DataAlgo, 16);
        PutFieldBytes(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, ScramblerIv), key_.ScramblerIV, 64);
        PutFieldBytes(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, MasterKey), key_.MasterKey, 256);
        PutFieldValue<uint32_t>(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, BytesPerSector), kSectorSize);
        PutFieldChars(at, offsetof(cvdrv::CVDRV_MOUNT_VOLUME, VolumeName), u"\\??\\" + device.u16string());
        return record;
    }

    // A partition of `sectors` on a loop device whose encryption the
    // management program handed over: the first 1,024 sectors encrypted, the
    // progress file saying so.
    void HandOver(uint64_t sectors) {
        original_ = test::RandomBytes(sectors * kSectorSize, 33);
        original_[0] = 0xEB;  // a boot sector, for the mount's key check
        original_[510] = 0x55;
        original_[511] = 0xAA;
        WriteFile(image_, Encrypted(original_, kHandedOver));
        if (const std::error_code error = LoopDevice::Attach(image_, false, &loop_)) {
            GTEST_SKIP() << "no loop device: " << error.message();
        }
        volume::PartitionProgressFile record{};
        record.Processed = kHandedOver;
        record.Operation = volume::kPartitionEncrypt;
        ASSERT_TRUE(volume::PartitionKeyDigest(key_, record.KeyDigest));
        const std::string volumeName = "\\??\\" + loop_.Path().string();
        progress_ = volume::PartitionStateFolderPath() /
                    *volume::PartitionStateFileName(volumeName, volume::kProgressFileExtension);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        WriteFile(progress_, Bytes(bytes, bytes + sizeof record));
        mount_ = MountRecord(loop_.Path());
    }

    // The count in the progress file; none once it is gone (or cleared to no
    // operation, which a kill may leave before its removal).
    std::optional<uint32_t> Counted() const {
        const Bytes bytes = ReadFile(progress_);
        if (bytes.size() < 2 * sizeof(uint32_t) || FieldValue<uint32_t>(bytes.data(), 4) == 0) return std::nullopt;
        return FieldValue<uint32_t>(bytes.data(), 0);
    }

    // Mounted: the service finishes the encryption; every sector ends encrypted.
    void ExpectFinished() {
        for (int i = 0; i < 1200 && std::filesystem::exists(progress_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_FALSE(std::filesystem::exists(progress_)) << "the service finished the encryption";
        EXPECT_EQ(Dismount(kLetter, false), win32::kSuccess);
        loop_.DropCache();
        EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, original_.size() / kSectorSize))
            << "every sector is encrypted";
    }

    ImageKeyMaterial key_{};
    Bytes original_;
    const std::filesystem::path image_ = root_.path() / "partition.img";
    LoopDevice loop_;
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
    EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, kHandedOver)) << "the partition is untouched";
    EXPECT_EQ(ReadFile(progress_), before) << "and its progress file too";

    ASSERT_EQ(Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_), win32::kSuccess);
    ExpectFinished();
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
    for (std::optional<uint32_t> counted = Counted(); counted; counted = Counted()) {
        ASSERT_LT(killed, 8) << "the count does not move";
        const pid_t service = ServiceStack::ProcessOf("cvguard");
        ASSERT_GT(service, 0);
        // The driver host answers the mount only once the disk is set up,
        // while the service already encrypts: the count is watched meanwhile.
        std::thread mounting([this] { Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount_); });
        for (int i = 0; i < 600000 && Counted() == counted; ++i) ::usleep(50);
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
    loop_.DropCache();
    EXPECT_TRUE(ReadFile(image_) == Encrypted(original_, original_.size() / kSectorSize)) << "killed " << killed;
}

}  // namespace
}  // namespace cv::system_test

// A partition whose encryption the management program handed over, on the
// installed road: the root service goes on with it only for a user who may
// write the partition's block device. A user who may not is refused with
// access denied, and nothing of the partition or its progress file changes;
// root mounts it and the service finishes the encryption in the background.
// The partition is a loop device named by path ("\??\/dev/loopN"). Needs
// root, FUSE and loop devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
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

class PartitionTrust : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        stack_ = std::make_unique<ServiceStack>();
        ASSERT_TRUE(stack_->installed()) << "registering CVDRV and cvguard failed";
        ASSERT_EQ(stack_->Start(), win32::kSuccess);
        const Bytes master = test::RandomBytes(sizeof key_.MasterKey, 31);
        const Bytes iv = test::RandomBytes(sizeof key_.ScramblerIV, 32);
        std::copy(master.begin(), master.end(), key_.MasterKey);
        std::copy(iv.begin(), iv.end(), key_.ScramblerIV);
        key_.HashAlgo = CVALGOPEN_GUID_SHA1;
        key_.DataAlgo = CVALGOPEN_GUID_AES;
        key_.SectorSize = kSectorSize;
        key_.ScrambleFlags = 1;
        original_ = test::RandomBytes(kSectors * kSectorSize, 33);
        original_[0] = 0xEB;  // a boot sector, for the mount's key check
        original_[510] = 0x55;
        original_[511] = 0xAA;
    }
    void TearDown() override {
        if (!stack_) return;
        if (HasFailure()) std::cout << stack_->Logs();
        Dismount(kLetter, true);
        stack_.reset();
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

    test::ScopedStateRoot root_;
    std::unique_ptr<ServiceStack> stack_;
    ImageKeyMaterial key_{};
    Bytes original_;
};

TEST_F(PartitionTrust, OnlyAUserWhoMayWriteTheDeviceHasItsEncryptionFinished) {
    const auto image = root_.path() / "partition.img";
    WriteFile(image, Encrypted(original_, kHandedOver));
    LoopDevice loop;
    if (const std::error_code error = LoopDevice::Attach(image, false, &loop)) {
        GTEST_SKIP() << "no loop device: " << error.message();
    }
    volume::PartitionProgressFile record{};
    record.Processed = kHandedOver;
    record.Operation = volume::kPartitionEncrypt;
    ASSERT_TRUE(volume::PartitionKeyDigest(key_, record.KeyDigest));
    const std::string volumeName = "\\??\\" + loop.Path().string();
    const auto progress = volume::PartitionStateFolderPath() /
                          *volume::PartitionStateFileName(volumeName, volume::kProgressFileExtension);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    WriteFile(progress, Bytes(bytes, bytes + sizeof record));
    const std::vector<uint8_t> mount = MountRecord(loop.Path());

    const uint32_t refused = InChild(
        60, [&] { return Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount); }, kStranger);
    EXPECT_EQ(refused, win32::kAccessDenied);
    EXPECT_EQ(MountMap(), 0u);
    EXPECT_TRUE(ReadFile(image) == Encrypted(original_, kHandedOver)) << "the partition is untouched";
    EXPECT_EQ(ReadFile(progress), Bytes(bytes, bytes + sizeof record)) << "and its progress file too";

    ASSERT_EQ(Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, mount), win32::kSuccess);
    for (int i = 0; i < 1200 && std::filesystem::exists(progress); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(std::filesystem::exists(progress)) << "the service finished the encryption";
    EXPECT_EQ(Dismount(kLetter, false), win32::kSuccess);
    loop.DropCache();
    EXPECT_TRUE(ReadFile(image) == Encrypted(original_, kSectors)) << "every sector is encrypted";
}

}  // namespace
}  // namespace cv::system_test

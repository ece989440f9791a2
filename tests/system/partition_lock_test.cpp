// The partition lock of the driver host's mount manager, on a loop device
// named by path standing in for a partition: every mount of the partition
// (a whole one and a bind mount of a folder in it) goes offline without
// force and comes back with its options only when asked; one in use fails
// the lock and leaves every mount in place; a closed handle mounts nothing
// again; a partition mounted nowhere stays so. Only a user who may open the
// device for writing (and root) may lock it, and only the lock's own handle
// ends it. Needs root and loop devices.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <memory>
#include <vector>

#include "client/partition/mount_manager_volume_lock.h"
#include "cvhub/testing/log_capture.h"
#include "cvdrv/mountmgr_ioctl.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"
#include "volume/partition/volume_label.h"
#include "tests/support/partition_disk.h"
#include "tests/support/cipher_algorithm_kinds.h"
#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "tests/support/system_requirements.h"
#include "platform/mountmgr/loop_device.h"
#include "platform/mountmgr/mount_table.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace cv::system_test {
namespace {

const auto* const kCipherHost = ::testing::AddGlobalTestEnvironment(new volume::testing::CipherHostEnvironment);

constexpr uid_t kStranger = 62041;  // not in "disk": may not write the loop device
constexpr uid_t kOwner = 62042;     // the device's owner for one test

class PartitionLock : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string missing = test::MissingForLoopDevices(); !missing.empty()) GTEST_SKIP() << missing;
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        { std::ofstream(image_).close(); }
        std::filesystem::resize_file(image_, 16 << 20);
        if (RunProgram({"mkfs.ext4", "-q", "-F", image_.string()}) != 0) GTEST_SKIP() << "mkfs.ext4 failed";
        if (const std::error_code error = LoopDevice::Attach(image_, false, &loop_)) {
            GTEST_SKIP() << "no loop device: " << error.message();
        }
        // Loop devices are the machine's: whatever a test changes of the
        // node's owner and modes goes back at its end.
        ASSERT_EQ(::stat(loop_.Path().c_str(), &node_), 0);
        stack_ = std::make_unique<ServiceStack>();
        ASSERT_TRUE(stack_->installed()) << "registering CVDRV and cvguard failed";
        ASSERT_EQ(stack_->Start(), win32::kSuccess);
    }
    void TearDown() override {
        for (const auto* folder : {&bound_, &whole_}) ::umount2(folder->c_str(), MNT_DETACH);
        if (loop_.Attached() && node_.st_mode != 0) {
            EXPECT_EQ(::chown(loop_.Path().c_str(), node_.st_uid, node_.st_gid), 0);
            EXPECT_EQ(::chmod(loop_.Path().c_str(), node_.st_mode & 07777), 0);
        }
        if (stack_ && HasFailure()) std::cout << stack_->Logs();
        stack_.reset();
    }

    // The partition mounted whole (nosuid, noatime) and a folder of it bound
    // read-only elsewhere, with a file in that folder.
    void MountBoth() {
        std::filesystem::create_directories(whole_);
        std::filesystem::create_directories(bound_);
        ASSERT_EQ(::mount(loop_.Path().c_str(), whole_.c_str(), "ext4", MS_NOSUID | MS_NOATIME, "errors=remount-ro"),
                  0);
        std::filesystem::create_directories(whole_ / "shared");
        std::ofstream(whole_ / "shared" / "note.txt") << "kept";
        ASSERT_EQ(::mount((whole_ / "shared").c_str(), bound_.c_str(), nullptr, MS_BIND, nullptr), 0);
        ASSERT_EQ(::mount(nullptr, bound_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    }

    // The mount table's entry of `folder`; empty options when it is not mounted.
    static MountEntry EntryOf(const std::filesystem::path& folder) {
        for (const MountEntry& entry : ReadMountTable()) {
            if (entry.mount_point == folder) return entry;
        }
        return {};
    }
    void ExpectBothMounted() {
        const MountEntry whole = EntryOf(whole_);
        const MountEntry bound = EntryOf(bound_);
        EXPECT_EQ(whole.root, "/");
        EXPECT_NE(whole.options.find("nosuid"), std::string::npos) << whole.options;
        EXPECT_NE(whole.options.find("noatime"), std::string::npos) << whole.options;
        EXPECT_EQ(bound.root, "/shared");
        EXPECT_EQ(bound.options.rfind("ro,", 0), 0u) << bound.options;
        EXPECT_TRUE(std::filesystem::exists(bound_ / "note.txt"));
    }
    void ExpectNoneMounted() {
        EXPECT_FALSE(IsMountPoint(whole_));
        EXPECT_FALSE(IsMountPoint(bound_));
    }

    test::ScopedStateRoot root_;
    const std::filesystem::path image_ = root_.path() / "partition.img";
    const std::filesystem::path whole_ = root_.path() / "whole";
    const std::filesystem::path bound_ = root_.path() / "bound";
    LoopDevice loop_;
    struct stat node_ {};
    std::unique_ptr<ServiceStack> stack_;
};

TEST_F(PartitionLock, EveryMountGoesOfflineAndComesBackWithItsOptions) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    volume::MountManagerVolumeLock lock(loop_.Path());
    ASSERT_TRUE(lock.Lock()) << lock.lastError();
    EXPECT_EQ(lock.mountCount(), 2u);
    ExpectNoneMounted();
    volume::MountManagerVolumeLock second(loop_.Path());
    EXPECT_FALSE(second.Lock()) << "one lock of a partition at a time";
    lock.Unlock(true);
    EXPECT_EQ(lock.lastError(), win32::kSuccess);
    ExpectBothMounted();
}

TEST_F(PartitionLock, AnUnlockWithoutRemountAndAClosedHandleLeaveItOffline) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    {
        volume::MountManagerVolumeLock lock(loop_.Path());
        ASSERT_TRUE(lock.Lock()) << lock.lastError();
        lock.Unlock(false);
        ExpectNoneMounted();
    }
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    {
        volume::MountManagerVolumeLock lock(loop_.Path());
        ASSERT_TRUE(lock.Lock()) << lock.lastError();
    }
    ExpectNoneMounted();
}

TEST_F(PartitionLock, AMountInUseFailsTheLockAndEveryMountStays) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    // The whole mount is busy; the bind mount, taken first, must come back.
    const UniqueFd busy(::open((whole_ / "shared" / "note.txt").c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(busy.valid());
    volume::MountManagerVolumeLock lock(loop_.Path());
    EXPECT_FALSE(lock.Lock());
    EXPECT_EQ(lock.lastError(), win32::kBusy);
    ExpectBothMounted();
}

// No letter is taken for it: the one saved with its label is logged.
TEST_F(PartitionLock, APartitionMountedNowhereStaysSo) {
    const std::string volumeName = "\\??\\" + loop_.Path().string();
    std::string why;
    ASSERT_EQ(volume::MakePartitionStateFolder(why), 0u) << why;
    UniqueFd folder;
    ASSERT_EQ(volume::OpenPartitionStateFolder(folder, why), 0u) << why;
    ASSERT_EQ(volume::WriteSavedVolumeLabel(folder.get(), volumeName, {3, "data"}), 0u);
    const hub::testing::LogCapture log;
    volume::MountManagerVolumeLock lock(loop_.Path(), volumeName);
    ASSERT_TRUE(lock.Lock()) << lock.lastError();
    EXPECT_EQ(lock.mountCount(), 0u);
    lock.Unlock(true);
    EXPECT_EQ(lock.lastError(), win32::kSuccess);
    ExpectNoneMounted();
    EXPECT_TRUE(log.Contains("Volume <" + volumeName + "> stays mounted nowhere: its saved letter is F:\n"))
        << log.Text();
}

TEST_F(PartitionLock, OnlyAUserWhoMayWriteTheDeviceLocksIt) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    const auto lockAs = [this](uid_t uid) {
        return InChild(
            60,
            [&] {
                volume::MountManagerVolumeLock lock(loop_.Path());
                return lock.Lock() ? win32::kSuccess : lock.lastError();
            },
            uid);
    };
    EXPECT_EQ(lockAs(kStranger), win32::kAccessDenied);
    ExpectBothMounted();
    // The device's owner may; its handle closed with the child, the
    // partition stays offline.
    ASSERT_EQ(::chown(loop_.Path().c_str(), kOwner, 0), 0);
    EXPECT_EQ(lockAs(kOwner), win32::kSuccess);
    ExpectNoneMounted();
}

// Two users who are not root: the device's owner holds a lock in a process
// of theirs; another user may neither take nor end it (not even once they
// may write the device: a lock ends only through its own handle), and the
// owner's process ending mounts nothing again.
TEST_F(PartitionLock, AnotherUserCannotTakeOrEndTheOwnersLock) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    ASSERT_EQ(::chown(loop_.Path().c_str(), kOwner, 0), 0);
    UserProcess owner(kOwner, [this](const std::function<bool()>& stopping) {
        volume::MountManagerVolumeLock lock(loop_.Path());
        if (!lock.Lock()) return lock.lastError();
        while (!stopping()) ::usleep(10000);
        return win32::kSuccess;
    });
    for (int i = 0; i < 500 && IsMountPoint(whole_); ++i) ::usleep(10000);
    ExpectNoneMounted();
    const auto asStranger = [this](uint32_t code, bool remount) {
        return InChild(
            60,
            [&] {
                std::vector<uint8_t> output(sizeof(cvdrv::CVMOUNTMGR_PARTITION_LOCK));
                return Control("\\\\.\\MountPointManager", code, volume::PartitionLockRecord(loop_.Path(), remount),
                               &output, uint32_t(output.size()));
            },
            kStranger);
    };
    EXPECT_EQ(asStranger(cvdrv::IOCTL_CVMOUNTMGR_LOCK_PARTITION, false), win32::kAccessDenied);
    EXPECT_EQ(asStranger(cvdrv::IOCTL_CVMOUNTMGR_UNLOCK_PARTITION, true), win32::kAccessDenied);
    ASSERT_EQ(::chmod(loop_.Path().c_str(), 0666), 0);
    EXPECT_EQ(asStranger(cvdrv::IOCTL_CVMOUNTMGR_LOCK_PARTITION, false), win32::kBusy) << "the owner holds it";
    EXPECT_EQ(asStranger(cvdrv::IOCTL_CVMOUNTMGR_UNLOCK_PARTITION, true), win32::kInvalidParameter)
        << "not the lock's handle";
    ExpectNoneMounted();
    EXPECT_EQ(owner.Finish(), win32::kSuccess);
    ExpectNoneMounted();
}

// The engine with this lock, as the progress dialog runs it: a run stopped
// before its first chunk leaves the partition plain and its mounts come
// back; a whole encryption leaves it mounted nowhere (its sectors are no
// file system any more), and so does the decryption that follows (the lock
// it took found no mount; the log says so), after which the file system
// holds what it held.
TEST_F(PartitionLock, TheEngineMountsThePartitionAgainOnlyWhileItIsPlain) {
    ASSERT_NO_FATAL_FAILURE(MountBoth());
    const volume::PartitionKeyPacket key = volume::testing::TestPacket(7);
    const std::string volumeName = "\\??\\" + loop_.Path().string();
    const auto run = [&](uint32_t operation, bool stopAtOnce) {
        volume::MountManagerVolumeLock lock(loop_.Path(), volumeName);
        volume::PartitionCryptRequest request;
        request.volumeName = volumeName;
        request.device = loop_.Path();
        request.operation = operation;
        request.key = &key;
        request.lock = &lock;
        const std::atomic<bool> stop{stopAtOnce};
        return volume::RunPartitionCrypt(request, stop).error;
    };
    ASSERT_EQ(run(volume::kPartitionEncrypt, true), volume::PartitionCryptError::kStopped);
    ExpectBothMounted();
    ASSERT_EQ(run(volume::kPartitionEncrypt, false), volume::PartitionCryptError::kNone);
    ExpectNoneMounted();
    const hub::testing::LogCapture log;
    ASSERT_EQ(run(volume::kPartitionDecrypt, false), volume::PartitionCryptError::kNone);
    ExpectNoneMounted();
    EXPECT_TRUE(log.Contains("Volume <" + volumeName + "> stays mounted nowhere")) << log.Text();
    ASSERT_EQ(::mount(loop_.Path().c_str(), whole_.c_str(), "ext4", MS_RDONLY, nullptr), 0);
    std::string kept;
    std::ifstream(whole_ / "shared" / "note.txt") >> kept;
    EXPECT_EQ(kept, "kept");
}

}  // namespace
}  // namespace cv::system_test

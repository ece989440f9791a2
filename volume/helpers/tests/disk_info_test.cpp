#include <gtest/gtest.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "volume/helpers/disk_info.h"
#include "tests/support/user_root.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::UserRootTest;

class DiskInfoTest : public UserRootTest {};

TEST_F(DiskInfoTest, SpaceOfAFolderAndOfAFileStillToBeCreated) {
    uint64_t used = 0, available = 0, total = 0;
    ASSERT_TRUE(GetDiskSpace(used, available, total, root().string()));
    EXPECT_GT(total, 0u);
    EXPECT_LE(available, total);
    EXPECT_EQ(used, total - available);

    uint64_t total2 = 0, available2 = 0, used2 = 0;
    ASSERT_TRUE(GetPathDiskSpace((root() / "new/image.grd").string(), total2, available2, used2));
    EXPECT_EQ(total2, total);

    EXPECT_FALSE(GetDiskSpace(used, available, total, ""));
    EXPECT_EQ(used + available + total, 0u);
}

TEST_F(DiskInfoTest, MemoryFileSystemsKeepLargeAndSparseFiles) {
    struct statfs info {};
    if (::statfs("/dev/shm", &info) != 0) GTEST_SKIP() << "no /dev/shm";
    EXPECT_EQ(GetFileSystemKind("/dev/shm"), kFileSystemFull);
    EXPECT_EQ(GetPathFileSystemKind("/dev/shm/not/yet/image.grd"), kFileSystemFull);
    EXPECT_EQ(GetFileSystemKind("/proc"), kFileSystemOther);
    EXPECT_EQ(GetFileSystemKind(""), kFileSystemOther);
}

TEST_F(DiskInfoTest, OnlyRemovableDisksAreRemovable) {
    EXPECT_FALSE(IsRemovableDrive("/dev/shm"));    // memory
    EXPECT_FALSE(IsRemovableDrive("/proc/self"));  // no disk at all
    EXPECT_FALSE(IsRemovableDrive((root() / "missing").string()));
    EXPECT_FALSE(IsRemovableDrive(""));
}

// A sysfs tree of the test's own: each device number links to its disk (or
// to a partition in it), and the disk's "removable" flag or its name decides.
TEST_F(DiskInfoTest, RemovableFlagsAndOpticalDrivesAreRemovable) {
    const fs::path sysfs = root() / "sys";
    const fs::path devices = sysfs / "devices/pci0000:00/host0/block";
    const struct {
        const char* disk;
        const char* partition;  // null: the device is the whole disk
        const char* removable;  // the flag's text; null: no flag file
        unsigned major, minor;
        bool expected;
    } rows[] = {
        {"sdb", "sdb1", "1", 8, 17, true},     // a partition of a USB stick
        {"sdc", nullptr, "1\n", 8, 32, true},  // a whole removable disk
        {"sda", "sda2", "0", 8, 2, false},     // a fixed disk
        {"sr0", nullptr, "0", 11, 0, true},    // an optical drive, by its name
        {"nvme0n1", "nvme0n1p1", nullptr, 259, 1, false},
        {"sdd", nullptr, "x", 8, 48, false},  // an unreadable flag
    };
    for (const auto& row : rows) {
        const fs::path disk = devices / row.disk;
        fs::path node = disk;
        fs::create_directories(disk);
        if (row.partition != nullptr) {
            node = disk / row.partition;
            fs::create_directories(node);
            std::ofstream(node / "partition") << "1\n";
        }
        if (row.removable != nullptr) std::ofstream(disk / "removable") << row.removable;
        fs::create_directories(sysfs / "dev/block");
        fs::create_symlink(node, sysfs / "dev/block" / (std::to_string(row.major) + ":" + std::to_string(row.minor)));
    }
    for (const auto& row : rows) {
        EXPECT_EQ(IsRemovableDevice(makedev(row.major, row.minor), sysfs), row.expected) << row.disk;
    }
    EXPECT_FALSE(IsRemovableDevice(makedev(8, 99), sysfs)) << "a device sysfs does not know";
    EXPECT_FALSE(IsRemovableDevice(makedev(0, 45), sysfs)) << "no disk behind it";
}

}  // namespace
}  // namespace cv::volume

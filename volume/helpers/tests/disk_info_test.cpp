#include <gtest/gtest.h>
#include <sys/statfs.h>

#include <filesystem>

#include "volume/helpers/disk_info.h"
#include "volume/helpers/tests/user_root.h"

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
    EXPECT_FALSE(IsRemovableDrive("/dev/shm"));     // memory
    EXPECT_FALSE(IsRemovableDrive("/proc/self"));   // no disk at all
    EXPECT_FALSE(IsRemovableDrive((root() / "missing").string()));
    EXPECT_FALSE(IsRemovableDrive(""));
}

}  // namespace
}  // namespace cv::volume

// The target file system of a new image: its root, holes, the file to
// overwrite, and the free-space texts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cvhub/wizard/target_volume.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

TEST(FreeSpaceTextTest, TheUnitChangesAtTheListedSizes) {
    const volume::ByteUnits units{"bytes", "KB", "MB", "GB"};
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {2047, "2047 bytes"},
        {2048, "2 KB"},
        {(uint64_t(2) << 20) - 1, "2047 KB"},
        {uint64_t(2) << 20, "2 MB"},
        {2147483646, "2047 MB"},
        {2147483647, "1 GB"},
        {uint64_t(5000) << 30, "5000 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(FreeSpaceText(c.bytes, units), c.text) << c.bytes;
}

TEST(FreeSpaceTextTest, TheLabelTakesRootAndSizeAndNothingElse) {
    EXPECT_EQ(FormatFreeSpaceLabel("Free space on %s: %s", "/home", "3 GB"), "Free space on /home: 3 GB");
    EXPECT_EQ(FormatFreeSpaceLabel("100%% of %s: %s", "/", "1 KB"), "100% of /: 1 KB");
    // Any other format is a damaged translation: the English label stands.
    for (const char* format : {"%s %s %s %d 100%%", "%", "%s", "%s %d", "%d %s", "%s%5s", ""}) {
        EXPECT_EQ(FormatFreeSpaceLabel(format, "/", "1 KB"), "Free space on /: 1 KB") << format;
    }
}

class TargetVolumeTest : public ::testing::Test {
protected:
    test::ScopedStateRoot state_;
    const fs::path root_ = state_.path();
};

TEST_F(TargetVolumeTest, ThePathsVolumeIsFoundFromItsNearestFolder) {
    const std::string inside = (root_ / "not/yet/Image1.grd").string();
    const TargetVolume target = ExamineTarget(inside);
    EXPECT_EQ(target.root, VolumeRootOf(root_.string()));
    EXPECT_EQ(target.root, VolumeRootOf("/tmp"));
    EXPECT_FALSE(target.root.empty());
    EXPECT_GT(target.available, 0u);
    EXPECT_EQ(VolumeRootOf("/proc/self"), "/proc");
    EXPECT_EQ(VolumeRootOf("/"), "/");
    // Nothing is left behind by the probe for holes.
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(TargetVolumeTest, HolesAreProbedOnAScratchFile) {
    // /dev/shm is tmpfs, which punches holes; /proc takes no files at all.
    EXPECT_TRUE(SupportsHoles("/dev/shm"));
    EXPECT_FALSE(SupportsHoles("/proc"));
    EXPECT_FALSE(SupportsHoles((root_ / "missing").string()));
}

TEST_F(TargetVolumeTest, AnExistingFileGivesItsSizeBack) {
    std::ofstream(root_ / "old.grd") << std::string(5000, 'x');
    EXPECT_EQ(ExistingFileSize((root_ / "old.grd").string()), 5000u);
    EXPECT_EQ(ExistingFileSize((root_ / "none.grd").string()), 0u);
    EXPECT_EQ(ExistingFileSize(root_.string()), 0u) << "a folder gives nothing back";
    EXPECT_EQ(ExistingFileSize(""), 0u);
}

}  // namespace
}  // namespace cv::hub

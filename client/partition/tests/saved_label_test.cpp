// The programs' saved partition labels go to the partitions' state folder:
// saved with the partition's drive (none: "B") and read back as a mount
// point and a label, a label saved before kept where no file system shows
// one; without a usable state folder nothing is saved or read.
#include <grp.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client/partition/partition_names.h"
#include "platform/base/unique_fd.h"
#include "tests/support/scoped_state_root.h"
#include "volume/helpers/program_context.h"
#include "volume/partition/state_folder.h"
#include "volume/partition/volume_label.h"

namespace cv::volume {
namespace {

const std::string kVolume = "\\\\?\\Volume{9d2e6c40-1f3a-4b85-a7c2-6e0b9f1d3a57}\\";

std::string Saved() {
    std::ifstream in(PartitionStateFolderPath() / "{9d2e6c40-1f3a-4b85-a7c2-6e0b9f1d3a57}.lbl", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// What the program logged so far.
std::string Logged(const std::filesystem::path& log) {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class SavedLabel : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "the state folder belongs to root and the group \"disk\"";
        if (::getgrnam(kBlockDeviceGroup) == nullptr) GTEST_SKIP() << "the system has no group \"disk\"";
    }
    cv::test::ScopedStateRoot root_;
};

TEST_F(SavedLabel, SavedWithTheDriveAndReadBack) {
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), 0u) << why;
    struct Row {
        int driveIndex;
        const char* file;
        int readIndex;
    };
    // No disk of ours is on E: and no partition has this volume name: the labels are empty.
    for (const Row row : {Row{2, "E", 2}, Row{-1, "B", -1}, Row{30, "B", -1}}) {
        SCOPED_TRACE(row.driveIndex);
        SaveVolumeLabel(kVolume, row.driveIndex);
        EXPECT_EQ(Saved(), row.file);
        MountPoint mountPoint;
        std::string label = "old";
        ASSERT_TRUE(ReadVolumeLabel(kVolume, mountPoint, label));
        EXPECT_EQ(mountPoint.GetDriveIndex(), row.readIndex);
        EXPECT_EQ(label, "");
    }
}

// A partition mounted on a folder, or on a letter whose file system cannot
// be read, keeps the label saved before: its device, encrypted, shows none.
TEST_F(SavedLabel, ALabelIsNotLostWhereNoFileSystemShowsIt) {
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), 0u) << why;
    UniqueFd folder;
    ASSERT_EQ(OpenPartitionStateFolder(folder, why), 0u) << why;
    ASSERT_EQ(WriteSavedVolumeLabel(folder.get(), kVolume, {-1, "Kept"}), 0u);
    for (const int driveIndex : {30, -1, 2}) {  // a folder slot, none, E: with no disk of ours
        SCOPED_TRACE(driveIndex);
        SaveVolumeLabel(kVolume, driveIndex);
        EXPECT_EQ(Saved(), std::string(driveIndex == 2 ? "E" : "B") + "Kept");
    }
}

// A partition plain again but mounted nowhere stays so: the log tells the
// letter saved with its label, that it had none, or that none is saved.
TEST_F(SavedLabel, APartitionMountedNowhereHasItsSavedLetterLogged) {
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), 0u) << why;
    const std::filesystem::path log = root_.path() / "program.log";
    ProgramLogger().Init(true, log.string());
    const struct {
        int driveIndex;  // saved with this drive; -2: nothing saved
        const char* logged;
    } rows[] = {
        {-2, "stays mounted nowhere: no letter is saved for it"},
        {2, "stays mounted nowhere: its saved letter is E:"},
        {-1, "stays mounted nowhere: it had no letter"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.driveIndex);
        if (row.driveIndex != -2) SaveVolumeLabel(kVolume, row.driveIndex);
        const size_t before = Logged(log).size();
        LogMountedNowhere(kVolume);
        const std::string text = Logged(log).substr(before);
        EXPECT_NE(text.find("Volume <" + kVolume + "> " + row.logged + "\n"), std::string::npos) << text;
    }
    ProgramLogger().Init(false, "");
}

TEST_F(SavedLabel, NothingWithoutAStateFolderOfRootAndDisk) {
    MountPoint mountPoint;
    std::string label;
    SaveVolumeLabel(kVolume, 2);
    EXPECT_FALSE(ReadVolumeLabel(kVolume, mountPoint, label)) << "no folder";
    std::filesystem::create_directories(PartitionStateFolderPath());
    std::filesystem::permissions(PartitionStateFolderPath(), std::filesystem::perms(0777));
    SaveVolumeLabel(kVolume, 2);
    EXPECT_EQ(Saved(), "") << "a folder open to all is not used";
    EXPECT_FALSE(ReadVolumeLabel(kVolume, mountPoint, label));
}

}  // namespace
}  // namespace cv::volume

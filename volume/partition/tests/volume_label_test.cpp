// The saved labels of encrypted partitions: damaged label files as a table
// (each refused and left as it was), the file created whole in the state
// folder, what is saved of an odd label, and planted links and bad volume
// names refused.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/base/unique_fd.h"
#include "platform/base/win32_errors.h"
#include "tests/support/damage.h"
#include "volume/partition/tests/state_folder_fixture.h"
#include "volume/partition/volume_label.h"

namespace cv::volume::testing {
namespace {

using cv::testing::Bytes;

// A Volume GUID name whose state file name is kFile; the label tests look the file up through this
// name.
const std::string kVolume = "\\\\?\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}\\";
const std::string kFile = "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.lbl";

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

using VolumeLabelTest = StateFolderTest;

// driveIndex and label are compared only for rows expected to succeed.
struct LabelRow {
    const char* name;
    Bytes bytes;
    uint32_t error;
    int driveIndex;
    const char* label;
};

TEST_F(VolumeLabelTest, LabelFilesAreReadOnlyWhenWellFormedAndStayAsTheyAre) {
    // kSavedLabelMax bytes, the longest label accepted; one more byte is refused.
    const std::string longest(kSavedLabelMax, 'x');
    // The first byte is the letter: 'C' gives 0 and 'Z' 23, 'B' means no letter, and 'A', lower
    // case and '[' are refused; bytes of 0x80 and above pass, while NUL, line breaks, DEL and ESC
    // fail.
    const LabelRow rows[] = {
        {"letter and label", Text("EData"), win32::kSuccess, 2, "Data"},
        {"first letter", Text("Cx"), win32::kSuccess, 0, "x"},
        {"last letter", Text("Zx"), win32::kSuccess, 23, "x"},
        {"no letter", Text("BBackup"), win32::kSuccess, -1, "Backup"},
        {"letter without label", Text("B"), win32::kSuccess, -1, ""},
        {"longest label", Text("D" + longest), win32::kSuccess, 1, longest.c_str()},
        {"non-ASCII label", Text("D\xC3\xA9t\xC3\xA9"), win32::kSuccess, 1, "\xC3\xA9t\xC3\xA9"},
        {"empty", {}, win32::kInvalidData, 0, ""},
        {"label one byte too long", Text("D" + longest + "x"), win32::kInvalidData, 0, ""},
        {"letter A", Text("Ax"), win32::kInvalidData, 0, ""},
        {"lower-case letter", Text("dx"), win32::kInvalidData, 0, ""},
        {"past Z", Text("[x"), win32::kInvalidData, 0, ""},
        {"NUL in the label", Bytes{'D', 'a', 0, 'b'}, win32::kInvalidData, 0, ""},
        {"line break in the label", Text("Da\nb"), win32::kInvalidData, 0, ""},
        {"DEL in the label", Text("Da\x7F"), win32::kInvalidData, 0, ""},
        {"escape sequence", Text("D\x1B[31m"), win32::kInvalidData, 0, ""},
    };
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(row.name);
        Put(kFile, row.bytes);
        // A non-default sentinel, so any write to the out record on failure would show.
        SavedVolumeLabel saved{7, "untouched"};
        EXPECT_EQ(ReadSavedVolumeLabel(folder_.get(), kVolume, saved), row.error);
        if (row.error == win32::kSuccess) {
            EXPECT_EQ(saved.driveIndex, row.driveIndex);
            EXPECT_EQ(saved.label, row.label);
        } else {
            EXPECT_EQ(saved.driveIndex, 7) << "the out record changes only on success";
            EXPECT_EQ(saved.label, "untouched");
        }
        EXPECT_EQ(Contents(kFile), row.bytes);
    }
}

TEST_F(VolumeLabelTest, SavedWholeAndReadBackUnderEveryFormOfTheName) {
    // Index 3 is saved as 'F' ('C' is 0), so the file holds "FArchive".
    ASSERT_EQ(WriteSavedVolumeLabel(folder_.get(), kVolume, {3, "Archive"}), win32::kSuccess);
    struct stat info {};
    ASSERT_EQ(::stat((folderPath_ / kFile).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0660u);
    EXPECT_EQ(Contents(kFile), Text("FArchive"));
    EXPECT_FALSE(std::filesystem::exists(folderPath_ / (kFile + ".new")));

    // Both forms of the name map to the same file, so each reads what the first wrote.
    for (const std::string& name : {kVolume, std::string("\\??\\Volume{0B7F4FE9-6BB0-4C47-A3C0-3E6C3B3E0A11}")}) {
        SCOPED_TRACE(name);
        SavedVolumeLabel saved;
        ASSERT_EQ(ReadSavedVolumeLabel(folder_.get(), name, saved), win32::kSuccess);
        EXPECT_EQ(saved.driveIndex, 3);
        EXPECT_EQ(saved.label, "Archive");
    }
    // Index -1 is saved as 'B', and the new contents replace the old ones whole.
    ASSERT_EQ(WriteSavedVolumeLabel(folder_.get(), kVolume, {-1, "Moved"}), win32::kSuccess);
    EXPECT_EQ(Contents(kFile), Text("BMoved")) << "a new label replaces the old one";
}

TEST_F(VolumeLabelTest, WhatIsSavedOfAnOddLabel) {
    struct Row {
        const char* name;
        SavedVolumeLabel saved;
        std::string bytes;
    };
    const std::string e = "\xC3\xA9";  // two bytes
    // Indexes outside 0 to 23 become 'B'; the 62-'x' row is 64 label bytes, and the cut drops the
    // whole two-byte character rather than half of it.
    const Row rows[] = {
        {"index past Z", {24, "x"}, "Bx"},
        {"index below C", {-5, "x"}, "Bx"},
        {"control characters left out", {0, "a\tb\nc"}, "Cabc"},
        {"cut at 63 bytes", {0, std::string(70, 'x')}, "C" + std::string(63, 'x')},
        {"cut before a split character", {0, std::string(62, 'x') + e}, "C" + std::string(62, 'x')},
        {"a character that fits whole", {0, std::string(61, 'x') + e}, "C" + std::string(61, 'x') + e},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<uint8_t> bytes = SavedVolumeLabelBytes(row.saved);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), row.bytes);
        // Whatever SavedVolumeLabelBytes produces must pass ParseSavedVolumeLabel.
        EXPECT_TRUE(ParseSavedVolumeLabel(bytes).has_value()) << "what is saved reads back";
    }
}

TEST_F(VolumeLabelTest, PlantedLinksAndBadNamesAreRefused) {
    const std::filesystem::path target = root_.path() / "elsewhere";
    std::ofstream(target) << "Cstolen";
    // A link planted at the label file, pointing outside the state folder.
    std::filesystem::create_symlink(target, folderPath_ / kFile);
    SavedVolumeLabel saved;
    EXPECT_EQ(ReadSavedVolumeLabel(folder_.get(), kVolume, saved), win32::kAccessDenied);
    // Writing succeeds by replacing the link itself rather than writing through it.
    ASSERT_EQ(WriteSavedVolumeLabel(folder_.get(), kVolume, {0, "Mine"}), win32::kSuccess);
    EXPECT_FALSE(std::filesystem::is_symlink(folderPath_ / kFile)) << "the link itself is replaced";
    // The path is relative to the state folder, so it reaches the link's target one level up.
    EXPECT_EQ(Contents("../elsewhere"), Text("Cstolen")) << "its target is untouched";

    std::filesystem::remove(folderPath_ / kFile);
    // A hard link is a plain file but has two links, and reading refuses it.
    std::filesystem::create_hard_link(target, folderPath_ / kFile);
    EXPECT_EQ(ReadSavedVolumeLabel(folder_.get(), kVolume, saved), win32::kAccessDenied) << "a second link";

    // Each name has no state file name, so both calls stop with invalid parameter.
    for (const char* name : {"", "C:\\", "\\\\?\\Volume{}", "\\??\\/dev/../etc/shadow", "\\??\\relative/file"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadSavedVolumeLabel(folder_.get(), name, saved), win32::kInvalidParameter);
        EXPECT_EQ(WriteSavedVolumeLabel(folder_.get(), name, {0, "x"}), win32::kInvalidParameter);
    }
    // A well-formed name whose file was never written reports file not found.
    EXPECT_EQ(ReadSavedVolumeLabel(folder_.get(), "\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\", saved),
              win32::kFileNotFound);
}

}  // namespace
}  // namespace cv::volume::testing

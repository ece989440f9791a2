/*
 * Checks the mappings between letter codes, driver slots, mount-point texts and folder paths.
 * MountPoint parses text into a letter index or a folder and compares letters by index but folders
 * exactly. It shows letters under the state root and turns folder names into driver form.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/scoped_state_root.h"
#include "client/mount/mount_library.h"
#include "volume/helpers/mount_point.h"

namespace cv::volume {
namespace {

// The slot is the code minus 'C' for codes 67 to 130: 'c' (99) gives 32 and 130 gives 63. Every
// other code gives 0.
TEST(MountPointTest, LetterCodesNameTheirSlots) {
    const struct {
        int code;
        int slot;
    } cases[] = {
        {'C', 0},
        {'D', 1},
        {'Z', 23},
        {'Z' + 1, 24},
        {'c', 32},
        {'z', 55},
        {130, 63},
        // Not a letter code: slot 0, which no mount takes for a letter.
        {'B', 0},
        {131, 0},
        {0, 0},
        {-5, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(DriveLetterToIndex(c.code), c.slot) << c.code;
}

// A letter from C to Z, with at most one separator, becomes upper-case "X:". Anything after the
// separator makes the text a folder. Trailing slashes are dropped from absolute folders but case
// is kept, and A:, B: and a bare letter parse to nothing.
TEST(MountPointTest, TextsAreParsedAsLettersFoldersOrNothing) {
    const struct {
        const char* text;
        int index;
        std::string shown;
    } cases[] = {
        {"E:", 2, "E:"},
        {"e:\\", 2, "E:"},
        {"Z:/", 23, "Z:"},
        {"C:", 0, "C:"},
        {"E:\\data", -1, "E:\\data"},
        {"E:\\\\", -1, "E:\\\\"},
        {"/home/user/disk", -1, "/home/user/disk"},
        {"/home/user/disk//", -1, "/home/user/disk"},
        {"/Home/User/Disk", -1, "/Home/User/Disk"},
        // Floppies are no drives of ours, a single character no mount point.
        {"A:", -1, ""},
        {"b:\\", -1, ""},
        {"E", -1, ""},
        {"", -1, ""},
        {nullptr, -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "null");
        MountPoint point;
        point = c.text;
        EXPECT_EQ(point.GetDriveIndex(), c.index);
        EXPECT_EQ(point.Text(), c.shown);
    }
}

TEST(MountPointTest, SlotsAndFoldersMakeTheirTexts) {
    EXPECT_STREQ(MountPoint(0, nullptr).Text(), "C:");
    EXPECT_STREQ(MountPoint(23, nullptr).Text(), "Z:");
    // Slots past Z still produce a one-character text that is not a letter.
    EXPECT_EQ(MountPoint(24, nullptr).Text()[0], '[');
    EXPECT_EQ(MountPoint(64, nullptr).Text()[0], '@');
    EXPECT_TRUE(MountPoint(-1, nullptr).IsEmpty());
    EXPECT_TRUE(MountPoint(-7, nullptr).IsEmpty());
    // A folder path takes precedence over slot 30, so the point has no drive index, and its
    // trailing slash is dropped.
    const MountPoint folder(30, "/srv/disk/");
    EXPECT_TRUE(folder.IsFolder());
    EXPECT_EQ(folder.GetDriveIndex(), -1);
    EXPECT_STREQ(folder.Text(), "/srv/disk");
    // A path longer than the text holds is cut, never written past.
    const std::string longPath = "/" + std::string(5000, 'x');
    const MountPoint cut(-1, longPath.c_str());
    // The text is cut to kMountPointTextSize - 1 characters, which leaves room for the terminator.
    EXPECT_EQ(std::string(cut.Text()).size(), kMountPointTextSize - 1);
}

TEST(MountPointTest, FoldersCompareExactlyLettersByIndex) {
    MountPoint a, b;
    a = "/srv/Disk";
    b = "/srv/disk";
    // Folders compare case-sensitively after trailing slashes are dropped. Letters compare by
    // index, so "k:" equals "K:\", while "/K:" is a folder.
    EXPECT_FALSE(a == b) << "folder names are case-sensitive here";
    b = "/srv/Disk/";
    EXPECT_TRUE(a == b);
    a = "k:";
    b = "K:\\";
    EXPECT_TRUE(a == b);
    b = "/K:";
    EXPECT_FALSE(a == b);
}

TEST(MountPointTest, MountPointsShowAtTheirFolders) {
    test::ScopedStateRoot root;
    // A letter shows under the state root at media/cryvane/<letter>, so slot 8 is K. A folder
    // shows as itself, and an empty point or slot 40 gives "".
    EXPECT_EQ(MountPointPath(MountPoint(8, nullptr)), (root.path() / "media/cryvane/K").string());
    EXPECT_EQ(MountPointPath(MountPoint(-1, "/srv/disk")), "/srv/disk");
    EXPECT_EQ(MountPointPath(MountPoint()), "");
    EXPECT_EQ(MountPointPath(MountPoint(40, nullptr)), "");
}

TEST(MountFolderNamesTest, DriverNamesAreMadeOnce) {
    // Adds "\DosDevices\" and exactly one trailing slash, and leaves a name already in that form
    // unchanged. The wide version decodes UTF-8, and invalid UTF-8 gives an empty wide string.
    EXPECT_EQ(CanonifyMountFolderNameA("/srv/disk"), "\\DosDevices\\/srv/disk/");
    EXPECT_EQ(CanonifyMountFolderNameA("/srv/disk/"), "\\DosDevices\\/srv/disk/");
    EXPECT_EQ(CanonifyMountFolderNameA("\\DosDevices\\/srv/disk/"), "\\DosDevices\\/srv/disk/");
    EXPECT_EQ(CanonifyMountFolderName("/srv/d\xC3\xA9"), u"\\DosDevices\\/srv/d\u00E9/");
    EXPECT_EQ(ToWideString("a\xFF"), u"");
}

}  // namespace
}  // namespace cv::volume

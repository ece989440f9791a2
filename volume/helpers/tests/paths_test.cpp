/*
 * Tests the path helpers in a per-test user folder. IsSamePath compares existing files by identity
 * and other paths by their normalised, case-sensitive spelling. CreateDirectoryPath builds every
 * folder up to the last slash, NearestExistingPath climbs to a folder that exists, and
 * GetFileSizeByName gives 0 for a missing file. FormatElapsedTime and MakeModulePath are plain
 * tests that need no folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/last_error.h"
#include "volume/helpers/paths.h"
#include "tests/support/user_root.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::UserRootTest;

class PathsTest : public UserRootTest {};

TEST_F(PathsTest, SamePathMeansSameFileOrSameNormalisedPath) {
    const fs::path image = root() / "disk.grd";
    WriteFile(image, "x");
    fs::create_symlink(image, root() / "link.grd");
    fs::create_hard_link(image, root() / "hard.grd");
    WriteFile(root() / "DISK.grd", "y");
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {image.string(), (root() / "link.grd").string(), true},         // a link to the file
        {image.string(), (root() / "hard.grd").string(), true},         // another name of the file
        {image.string(), (root() / "sub/../disk.grd").string(), true},  // spelled another way
        {image.string(), (root() / "DISK.grd").string(), false},        // case matters
        {(root() / "gone/a.grd").string(), (root() / "gone/./a.grd").string(), true},
        {(root() / "gone/a.grd").string(), (root() / "gone/A.grd").string(), false},
        {(root() / "gone/dir/").string(), (root() / "gone/dir").string(), true},
        {"", "", false},
    };
    // The table only builds strings; "sub" must exist before the loop for the "sub/../disk.grd"
    // row to name the file.
    fs::create_directories(root() / "sub");
    for (const Case& c : cases) EXPECT_EQ(IsSamePath(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST_F(PathsTest, CreateDirectoryPathMakesEveryFolderBeforeTheLastSlash) {
    const fs::path target = root() / "a/b/c/file.grd";
    EXPECT_TRUE(CreateDirectoryPath(target.string()));
    EXPECT_TRUE(fs::is_directory(root() / "a/b/c"));
    EXPECT_FALSE(fs::exists(target));
    // The trailing slash makes "b" the last folder, which already exists.
    EXPECT_TRUE(CreateDirectoryPath((root() / "a/b/").string()));  // folders that exist are fine

    WriteFile(root() / "plain", "x");
    // "plain" is a file, so nothing can be made below it; the failure is reported through the last
    // error.
    EXPECT_FALSE(CreateDirectoryPath((root() / "plain/below/x").string()));
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_FALSE(CreateDirectoryPath(""));
}

TEST_F(PathsTest, NearestExistingPathClimbsToAFolderThatExists) {
    // Neither "new" nor "deeper" exists, so the climb stops at root itself.
    EXPECT_EQ(NearestExistingPath((root() / "new/deeper/image.grd").string()), root());
    EXPECT_EQ(NearestExistingPath(root().string()), root());
    EXPECT_TRUE(NearestExistingPath("").empty());
}

TEST_F(PathsTest, FileSizeByNameOfAFileAndOfNothing) {
    WriteFile(root() / "five", "12345");
    EXPECT_EQ(GetFileSizeByName((root() / "five").string()), 5u);
    EXPECT_EQ(GetFileSizeByName((root() / "none").string()), 0u);
}

TEST(ElapsedTime, HoursDoNotWrap) {
    struct Case {
        uint64_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {61000, "00:01:01"},
        {(25 * 3600 + 60 + 1) * 1000ull, "25:01:01"},
        {100 * 3600 * 1000ull + 59999, "100:00:59"},
    };
    for (const Case& c : cases) EXPECT_EQ(FormatElapsedTime(c.ms), c.text) << c.ms;
}

TEST(ModulePath, IsInTheProgramsFolder) {
    char self[4096] = {};
    // readlink writes no terminating zero, so one byte is held back for the zero the buffer
    // already has.
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    EXPECT_EQ(MakeModulePath("Language"), (fs::path(self).parent_path() / "Language").string());
}

}  // namespace
}  // namespace cv::volume

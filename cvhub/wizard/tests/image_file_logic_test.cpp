// The image file page: the proposed name, the default extension, and what
// Next finds at a path.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cvhub/wizard/image_file_logic.h"
#include "tests/support/scoped_state_root.h"
#include "platform/files/share_file.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

class ImageFileTest : public ::testing::Test {
protected:
    // Joins a name onto the fixture's private root, so every path in these tests stays inside the
    // temporary folder.
    std::string At(const std::string& name) const { return (root_ / name).string(); }
    void Write(const std::string& name, const std::string& content) { std::ofstream(At(name)) << content; }
    std::string Read(const std::string& name) const {
        std::ifstream in(At(name));
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // state_ is declared before root_, so it is constructed first and root_ can be initialised
    // from its path.
    test::ScopedStateRoot state_;
    const fs::path root_ = state_.path();
};

// Image1 to Image4 are each taken in a different way: a plain file, a folder, a link that points
// nowhere, and a file held open. The name proposed must skip all four and land on Image5.
TEST_F(ImageFileTest, TheDefaultNameTakesTheFirstNumberNothingUses) {
    EXPECT_EQ(DefaultImageName(root_.string()), At("Image1.grd"));
    // A trailing slash on the folder gives the same name, so the separator is not doubled.
    EXPECT_EQ(DefaultImageName(root_.string() + "/"), At("Image1.grd"));
    Write("Image1.grd", "taken");
    fs::create_directory(At("Image2.grd"));               // a folder
    fs::create_symlink(At("nowhere"), At("Image3.grd"));  // a link to nothing
    Write("Image4.grd", "in use");
    // held stays in scope until the last check, so Image4.grd is still open without sharing when
    // DefaultImageName looks at it.
    files::File held;  // held without sharing, as a mounted image is
    ASSERT_EQ(files::File::Open(At("Image4.grd"), files::kRead | files::kWrite, files::kShareNone,
                                files::Disposition::kOpenExisting, held),
              0u);
    EXPECT_EQ(DefaultImageName(root_.string()), At("Image5.grd"));
}

// One DefaultExtension object is fed the steps in order, because the result depends on what it
// appended before. Retyping the very name it last extended means the user deleted the extension,
// so it is left off. A dot counts only in the last path element. An empty name stays empty.
TEST(DefaultExtensionTest, AppendsOnceUnlessTheNameHasOne) {
    DefaultExtension extension;
    const struct {
        const char* typed;
        const char* result;
    } steps[] = {
        {"/home/u/disk", "/home/u/disk.grd"},
        {"/home/u/disk", "/home/u/disk"},  // the user took the extension away again
        {"/home/u/disk.img", "/home/u/disk.img"},
        {"/home/u.d/disk", "/home/u.d/disk.grd"},  // a dot in a folder is no extension
        {"/home/u/disk", "/home/u/disk.grd"},      // the last appended name was another one
        {"", ""},
    };
    // The typed text is printed on failure, so a broken step can be found among the repeated
    // inputs.
    for (const auto& step : steps) EXPECT_EQ(extension.Apply(step.typed), step.result) << step.typed;
}

// Each path is set up to reach one outcome of CheckImageFile, and the status and the error number
// are checked together. Afterwards the test confirms that no probe left a file behind and that
// nothing that already existed was altered.
TEST_F(ImageFileTest, NextFindsWhatThePathAllowsAndChangesNothing) {
    Write("old.grd", "keep me");
    fs::create_directory(At("folder.grd"));
    ASSERT_EQ(::mkfifo(At("pipe.grd").c_str(), 0600), 0);
    // The link points to a readable file, so the refusal comes from the path being a link, not
    // from its target.
    fs::create_symlink(At("old.grd"), At("link.grd"));
    Write("mounted.grd", "mounted");
    files::File mounted;
    // mounted.grd is opened with read sharing only. A read-write probe should then collide, while
    // Read() at the end can still see the contents.
    ASSERT_EQ(files::File::Open(At("mounted.grd"), files::kRead | files::kWrite, files::kShareRead,
                                files::Disposition::kOpenExisting, mounted),
              0u);
    const struct {
        std::string path;
        ImageFileStatus status;
        uint32_t error;
    } cases[] = {
        {At("new.grd"), ImageFileStatus::kAvailable, 0},
        {At("old.grd"), ImageFileStatus::kExists, 0},
        {At("missing/below/new.grd"), ImageFileStatus::kNoFolder, 0},
        {At("folder.grd"), ImageFileStatus::kError, 267},
        {At("pipe.grd"), ImageFileStatus::kError, 222},
        {At("link.grd"), ImageFileStatus::kError, 222},
        {At("mounted.grd"), ImageFileStatus::kError, 32},
        {At(std::string(300, 'n') + ".grd"), ImageFileStatus::kError, 206},
        {At("old.grd/below.grd"), ImageFileStatus::kError, 3},
        {"", ImageFileStatus::kError, 161},
    };
    for (const auto& c : cases) {
        const ImageFileCheck check = CheckImageFile(c.path);
        EXPECT_EQ(int(check.status), int(c.status)) << c.path;
        EXPECT_EQ(check.error, c.error) << c.path;
    }
    // Only the new path's probe could have created a file, and it must not remain afterwards.
    EXPECT_FALSE(fs::exists(At("new.grd"))) << "the test file is removed";
    EXPECT_EQ(Read("old.grd"), "keep me");
    EXPECT_EQ(Read("mounted.grd"), "mounted");
    EXPECT_TRUE(fs::is_directory(At("folder.grd")));
}

TEST_F(ImageFileTest, AFolderTheUserMayNotWriteIsRefused) {
    // Dropping to another user with setresuid needs root, so the test is skipped for an ordinary
    // user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
    fs::create_directory(At("locked"));
    ::chmod(At("locked").c_str(), 0755);
    ::chmod(root_.c_str(), 0755);
    // The fork keeps the identity change out of the test process. The group is set before the
    // user, because once the uid is dropped the gid can no longer be changed. Exit code 90 means
    // the drop failed, 0 means the expected refusal, and 1 means anything else.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresgid(64123, 64123, 64123) != 0 || ::setresuid(64123, 64123, 64123) != 0) _exit(90);
        const ImageFileCheck check = CheckImageFile(At("locked/new.grd"));
        _exit(check.status == ImageFileStatus::kError && check.error == 5 ? 0 : 1);
    }
    int status = 0;
    // A child that failed or crashed shows up in the exit status, and the status is printed for
    // diagnosis.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ImageFileTest, FoldersMadeOnRequestArePrivate) {
    // Under umask 022 an ordinary mkdir would give 0755. Expecting 0700 shows that
    // CreateImageFolders sets private permissions itself, whatever the umask.
    const mode_t old = ::umask(022);
    uint32_t error = 0;
    EXPECT_TRUE(CreateImageFolders(At("a/b/new.grd"), error));
    ::umask(old);
    for (const char* folder : {"a", "a/b"}) {
        struct stat info {};
        ASSERT_EQ(::stat(At(folder).c_str(), &info), 0) << folder;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
    }
    // Only the folders along the path are made; the image file itself is not created.
    EXPECT_FALSE(fs::exists(At("a/b/new.grd")));
    Write("plain", "x");
    // A regular file where a folder must go makes the call fail and set a nonzero error.
    EXPECT_FALSE(CreateImageFolders(At("plain/c/new.grd"), error));
    EXPECT_NE(error, 0u);
}

}  // namespace
}  // namespace cv::hub

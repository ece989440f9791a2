// The partitions' state folder: the names of a partition's files for every
// form of its name (and none for names that are no partition's), and the
// folder taken only as root:disk 02770, never through a link.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/win32_errors.h"
#include "tests/support/scoped_state_root.h"
#include "volume/partition/state_folder.h"

namespace cv::volume::testing {
namespace {

namespace fs = std::filesystem;

TEST(PartitionStateFileName, OneNamePerPartitionWhateverTheFormOfItsName) {
    const std::string guid = "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}";
    struct Row {
        const char* name;
        const char* expected;  // null: refused
    };
    // The refused rows cover a GUID one digit short, a missing brace, a missing prefix, empty and
    // root paths, "..", "." and doubled or trailing slashes, and a drive path.
    const Row rows[] = {
        {"\\\\?\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}\\", "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.bin"},
        {"\\??\\Volume{0B7F4FE9-6BB0-4C47-A3C0-3E6C3B3E0A11}", "{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}.bin"},
        {"\\??\\/dev/loop3", "_dev_loop3.bin"},
        {"/dev/sdb1", "_dev_sdb1.bin"},
        {"\\??\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a1}", nullptr},
        {"\\??\\Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11", nullptr},
        {"Volume{0b7f4fe9-6bb0-4c47-a3c0-3e6c3b3e0a11}", nullptr},
        {"", nullptr},
        {"/", nullptr},
        {"\\??\\/dev/../etc/passwd", nullptr},
        {"\\??\\/dev/./loop3", nullptr},
        {"\\??\\/dev//loop3", nullptr},
        {"\\??\\/dev/loop3/", nullptr},
        {"C:\\", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<std::string> name = PartitionStateFileName(row.name, kProgressFileExtension);
        if (row.expected == nullptr) {
            EXPECT_FALSE(name.has_value()) << *name;
        } else {
            EXPECT_EQ(name.value_or("(none)"), row.expected);
        }
    }
    // The extension decides the suffix: the same volume gives ".jnl" for its journal.
    EXPECT_EQ(PartitionStateFileName("\\\\?\\Volume" + guid, kJournalFileExtension), guid + ".jnl");
    // A 301-character path is refused, so overlong names get no state file name.
    EXPECT_FALSE(PartitionStateFileName("/" + std::string(300, 'a'), kProgressFileExtension).has_value());
}

// create_directory's mode is reduced by the umask, so chown and chmod afterwards set the owner,
// group and exact mode bits each row asks for.
void Folder(const fs::path& folder, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
}

class StateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests change ownership, so they run only as root and only where the block-device
        // group exists.
        if (::geteuid() != 0) GTEST_SKIP() << "the folder belongs to root and the group \"disk\"";
        if (::getgrnam(kBlockDeviceGroup) == nullptr) GTEST_SKIP() << "the system has no group \"disk\"";
    }
    cv::test::ScopedStateRoot root_;
};

TEST_F(StateFolder, MadeRootDiskSetGroupIdWhateverTheUmask) {
    // A umask of 077 would strip every group bit from a new folder, so the check below proves the
    // mode is set explicitly.
    const mode_t mask = ::umask(077);
    std::string why;
    const uint32_t made = MakePartitionStateFolder(why);
    ::umask(mask);
    ASSERT_EQ(made, win32::kSuccess) << why;
    struct stat info {};
    // lstat is used so a link at the path would show as a link and not as its target.
    ASSERT_EQ(::lstat(PartitionStateFolderPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02770u);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_gid, ::getgrnam(kBlockDeviceGroup)->gr_gid);
    // Calling it again on a folder that already exists is accepted.
    EXPECT_EQ(MakePartitionStateFolder(why), win32::kSuccess) << "a second start keeps it";
    UniqueFd fd;
    EXPECT_EQ(OpenPartitionStateFolder(fd, why), win32::kSuccess);
    EXPECT_TRUE(fd.valid());
}

// Each row plants something wrong at the folder's path; both make and open must refuse it with
// access denied and a reason, and leave its mode and owner untouched.
TEST_F(StateFolder, AnyOtherFolderIsRefusedAndLeftAsItIs) {
    const fs::path folder = PartitionStateFolderPath();
    const gid_t disk = ::getgrnam(kBlockDeviceGroup)->gr_gid;
    struct Row {
        const char* what;
        void (*plant)(const fs::path& folder, gid_t disk);
    };
    const Row rows[] = {
        {"open to all", [](const fs::path& f, gid_t g) { Folder(f, 0, g, 02777); }},
        {"without set-group-id", [](const fs::path& f, gid_t g) { Folder(f, 0, g, 0770); }},
        {"another group's", [](const fs::path& f, gid_t) { Folder(f, 0, 0, 02770); }},
        {"a user's", [](const fs::path& f, gid_t g) { Folder(f, 62001, g, 02770); }},
        {"a link to a good folder",
         [](const fs::path& f, gid_t g) {
             Folder(f.parent_path() / "elsewhere", 0, g, 02770);
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         }},
        {"a file", [](const fs::path& f, gid_t) { std::ofstream(f).put('x'); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The parent is recreated for every row, since each row ends by removing what it planted.
        fs::create_directories(folder.parent_path());
        row.plant(folder, disk);
        struct stat before {};
        ASSERT_EQ(::lstat(folder.c_str(), &before), 0);
        std::string why;
        EXPECT_EQ(MakePartitionStateFolder(why), win32::kAccessDenied);
        EXPECT_FALSE(why.empty());
        UniqueFd fd;
        EXPECT_EQ(OpenPartitionStateFolder(fd, why), win32::kAccessDenied);
        EXPECT_FALSE(fd.valid());
        struct stat after {};
        ASSERT_EQ(::lstat(folder.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        // fs::remove without an error code throws only on real failures; a path that is already
        // gone just returns false, so the "elsewhere" clean-up suits every row.
        fs::remove(folder);
        fs::remove(folder.parent_path() / "elsewhere");
    }
    UniqueFd fd;
    std::string why;
    // With nothing left at the path, opening reports file not found, so opening never creates the
    // folder.
    EXPECT_EQ(OpenPartitionStateFolder(fd, why), win32::kFileNotFound);
}

// Whether a user (no passwd entry needed) in these groups may create a file
// in the folder: 1 yes, 0 no, else the child failed.
int UserMayCreate(uid_t uid, const std::vector<gid_t>& groups) {
    // The child drops to the given groups, then sets its gid to the same number as the uid, then
    // the uid, in that order because after setuid it could no longer change groups; exit code 100
    // means dropping failed.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(100);
        // O_EXCL makes the result a real creation and not an open of an existing file.
        const int fd = ::open((PartitionStateFolderPath() / "x.bin").c_str(), O_CREAT | O_EXCL | O_WRONLY, 0660);
        ::_exit(fd >= 0 ? 1 : 0);
    }
    int status = 0;
    // The parent gives -1 when fork or waitpid fails or the child did not exit normally; otherwise
    // it gives the child's exit code.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(StateFolder, OnlyMembersOfTheBlockDevicesGroupWriteThere) {
    std::string why;
    ASSERT_EQ(MakePartitionStateFolder(why), win32::kSuccess) << why;
    // Lets the unprivileged children search the state root on their way to the folder.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    const gid_t disk = ::getgrnam(kBlockDeviceGroup)->gr_gid;
    EXPECT_EQ(UserMayCreate(62021, {}), 0) << "a user outside \"disk\"";
    EXPECT_EQ(UserMayCreate(62022, {disk}), 1) << "a member of \"disk\"";
    struct stat info {};
    // The child's own gid is 62022, so the file belonging to "disk" comes from the folder's
    // set-group-id bit.
    ASSERT_EQ(::stat((PartitionStateFolderPath() / "x.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_gid, disk) << "files made there stay in the group";
}

}  // namespace
}  // namespace cv::volume::testing

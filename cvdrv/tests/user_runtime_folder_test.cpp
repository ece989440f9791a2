// The driver host makes the runtime folder of each user who connects under a
// state root of its own (where no login manager makes one), and never for
// what another user or a link holds at its name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/device_handle.h"
#include "tests/support/as_user.h"
#include "tests/support/build_paths.h"
#include "tests/support/driver_host_process.h"

namespace cvdrv {
namespace {

namespace fs = std::filesystem;
using namespace cvdrv::testing;

// Two ids with no login; kOther owns what is planted for "another user".
constexpr uid_t kUser = 4711;
constexpr uid_t kOther = 4712;

// What a user who never logged in finds after reaching the driver host: 0
// when their run folder can be used, else the error UserRunFolder gives.
int RunFolderAfterConnecting(uid_t uid) {
    // Runs as a user without a login session; 99 is the result when the device cannot be opened at
    // all.
    return AsUserWithoutLogin(uid, [] {
        if (!cv::devio::DeviceHandle::Open("\\\\.\\cvdrv")) return 99;
        return cv::UserRunFolder().empty() ? static_cast<int>(cv::GetLastError()) : 0;
    });
}

struct Entry {
    bool exists = false;
    bool link = false;
    uid_t owner = 0;
    mode_t mode = 0;  // a link's is 0777
};

// lstat reports a link itself rather than its target; a missing path yields the all-false Entry
// that the cases write as {}. The mode keeps permission, set-id and sticky bits.
Entry Look(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return {};
    return {true, S_ISLNK(info.st_mode), info.st_uid, info.st_mode & 07777};
}

// Owner and group are both set to `owner`; a failed ASSERT returns only from this helper, not from
// the test.
void MakeFolder(const fs::path& path, uid_t owner, mode_t mode) {
    fs::create_directories(path);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(UserRuntimeFolder, MadeForAConnectingUserAndRefusedOverAnythingPlanted) {
    // The cases chown to other users, which only root can do.
    if (::geteuid() != 0) GTEST_SKIP() << "the driver host runs as root; this test is not root";
    DriverHostProcess host(cv::testing::DistDir() + "/cvdrv");
    ASSERT_TRUE(host.ready());
    const fs::path users = host.root() / "run/user";
    const fs::path own = users / std::to_string(kUser);
    const fs::path elsewhere = host.root() / "elsewhere";
    EXPECT_FALSE(fs::exists(users)) << "root's connections make nothing";

    // Each case plants its entries, connects as kUser, then checks the result and what lstat finds
    // at run/user and run/user/<uid>.
    struct Case {
        const char* what;
        std::function<void()> plant;
        int result;         // what the user's programs find afterwards
        Entry usersFolder;  // run/user afterwards
        Entry folder;       // run/user/<uid> afterwards
    } cases[] = {
        {"nothing there", [] {}, 0, {true, false, 0, 0755}, {true, false, kUser, 0700}},
        {"the user's own folder, with a file",
         [&] {
             // A folder the user already owns, with a subfolder that must survive untouched.
             MakeFolder(own, kUser, 0700);
             MakeFolder(own / "kept", kUser, 0700);
         },
         0,
         {true, false, 0, 0755},
         {true, false, kUser, 0700}},
        {"a link to a folder of root's",
         [&] {
             MakeFolder(users, 0, 0755);
             MakeFolder(elsewhere, 0, 0755);
             // The user's name under run/user is a link; the expected entry stays a link (lstat
             // shows 0777) and the user gets access denied.
             fs::create_directory_symlink(elsewhere, own);
         },
         int(cv::win32::kAccessDenied),
         {true, false, 0, 0755},
         {true, true, 0, 0777}},
        {"another user's folder",
         [&] {
             MakeFolder(users, 0, 0755);
             // A folder at the user's name owned by kOther must be left with its owner and mode.
             MakeFolder(own, kOther, 0700);
         },
         int(cv::win32::kAccessDenied),
         {true, false, 0, 0755},
         {true, false, kOther, 0700}},
        {"run/user open to others",
         [&] { MakeFolder(users, 0, 01777); },
         int(cv::win32::kFileNotFound),
         {true, false, 0, 01777},
         {}},
        {"run/user another user's",
         [&] { MakeFolder(users, kOther, 0755); },
         int(cv::win32::kFileNotFound),
         {true, false, kOther, 0755},
         {}},
        {"run/user a link",
         [&] {
             MakeFolder(elsewhere, 0, 0755);
             // run/user itself is a link, so no user folder may be made at all, and the user's
             // programs find none.
             fs::create_directory_symlink(elsewhere, users);
         },
         int(cv::win32::kFileNotFound),
         {true, true, 0, 0777},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from nothing; remove_all removes a link itself, not what it points to.
        fs::remove_all(users);
        fs::remove_all(elsewhere);
        c.plant();
        EXPECT_EQ(RunFolderAfterConnecting(kUser), c.result);
        const Entry usersFolder = Look(users);
        EXPECT_EQ(usersFolder.exists, c.usersFolder.exists);
        EXPECT_EQ(usersFolder.link, c.usersFolder.link);
        EXPECT_EQ(usersFolder.owner, c.usersFolder.owner);
        EXPECT_EQ(usersFolder.mode, c.usersFolder.mode);
        const Entry folder = Look(own);
        EXPECT_EQ(folder.exists, c.folder.exists);
        EXPECT_EQ(folder.link, c.folder.link);
        EXPECT_EQ(folder.owner, c.folder.owner);
        EXPECT_EQ(folder.mode, c.folder.mode);
        // Only the "own folder" case has a "kept" subfolder.
        if (fs::is_directory(own / "kept")) {
            EXPECT_EQ(Look(own / "kept").owner, kUser) << "left as it was";
        }
        // Nothing reached through a link is given away.
        if (fs::exists(elsewhere)) {
            // Whatever a link pointed to must still be root's and must not have gained a folder
            // for the user.
            EXPECT_EQ(Look(elsewhere).owner, 0u);
            EXPECT_FALSE(fs::exists(elsewhere / std::to_string(kUser)));
        }
    }
    // After all cases, no run folder was made for uid 0.
    EXPECT_FALSE(fs::exists(users / "0")) << "root has its run folder in run/cryvane";
}

}  // namespace
}  // namespace cvdrv

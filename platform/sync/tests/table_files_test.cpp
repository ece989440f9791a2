// The files behind named objects: each user's tables are private files of
// their own run folder, shared with no other user; a table that is not the
// user's own regular file, or is damaged, is refused with a reason, and a
// table lock left where the kernel cannot free it fails a call instead of
// hanging it.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/as_user.h"
#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"
#include "platform/sync/named_objects.h"
#include "platform/sync/object_table.h"

namespace cv::sync {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUser = 54321;

fs::path GlobalTable() { return UserRunFolder() / "global.objects"; }

void WriteBytes(const fs::path& path, size_t size, char fill) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << std::string(size, fill);
    out.close();
    fs::permissions(path, fs::perms(0600));
}

TEST(TableFiles, AreTheUsersOwnPrivateFiles) {
    test::ScopedStateRoot root;
    auto global = CreateMutex("Global\\m", false);
    auto local = CreateEvent("Local\\e", true, false);
    ASSERT_TRUE(global && local);
    for (const char* name : {"global.objects", "local.objects"}) {
        struct stat info {};
        ASSERT_EQ(::lstat((UserRunFolder() / name).c_str(), &info), 0) << name;
        EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
        EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(info.st_uid, ::geteuid()) << name;
        EXPECT_EQ(static_cast<size_t>(info.st_size), sizeof(detail::TableLayout)) << name;
    }
}

TEST(TableFiles, AnotherUsersGlobalObjectIsNotOurs) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
    test::ScopedStateRoot root;
    ::chmod(root.path().c_str(), 0755);
    auto held = CreateMutex("Global\\same name", true);
    ASSERT_TRUE(held);
    // The other user gets an object of their own: new, and free to take.
    EXPECT_EQ(cvdrv::testing::AsUser(kOtherUser,
                                     [] {
                                         bool existed = true;
                                         auto mutex = CreateMutex("Global\\same name", false, &existed);
                                         return mutex && !existed && mutex->Wait(0) == kWaitObject0 ? 0 : 1;
                                     }),
              0);
}

TEST(TableFiles, ATableThatIsNotTheUsersOwnOrIsDamagedIsRefused) {
    const size_t size = sizeof(detail::TableLayout);
    struct Case {
        const char* what;
        std::function<void(const fs::path& table)> plant;
        uint32_t expected;
        bool needsRoot = false;
    } cases[] = {
        {"cut short", [](const fs::path& table) { WriteBytes(table, 100, '\0'); }, win32::kFileCorrupt},
        {"too long", [&](const fs::path& table) { WriteBytes(table, size + 4096, '\0'); }, win32::kFileCorrupt},
        {"of another layout", [&](const fs::path& table) { WriteBytes(table, size, 'x'); }, win32::kFileCorrupt},
        {"a FIFO", [](const fs::path& table) { ASSERT_EQ(::mkfifo(table.c_str(), 0600), 0); }, win32::kAccessDenied},
        {"a folder", [](const fs::path& table) { fs::create_directory(table); }, Win32ErrorFromErrno(EISDIR)},
        {"a link",
         [&](const fs::path& table) {
             WriteBytes(table.string() + ".real", size, '\0');
             fs::create_symlink(table.string() + ".real", table);
         },
         Win32ErrorFromErrno(ELOOP)},
        {"a second name of another file",
         [&](const fs::path& table) {
             WriteBytes(table.string() + ".real", size, '\0');
             fs::create_hard_link(table.string() + ".real", table);
         },
         win32::kAccessDenied},
        {"another user's",
         [&](const fs::path& table) {
             WriteBytes(table, size, '\0');
             ASSERT_EQ(::chown(table.c_str(), kOtherUser, kOtherUser), 0);
         },
         win32::kAccessDenied, true},
    };
    for (const Case& c : cases) {
        if (c.needsRoot && ::geteuid() != 0) continue;
        test::ScopedStateRoot root;
        c.plant(GlobalTable());
        struct stat before {};
        ASSERT_EQ(::lstat(GlobalTable().c_str(), &before), 0);
        SetLastError(0);
        EXPECT_EQ(CreateMutex("Global\\m", false), nullptr) << c.what;
        EXPECT_EQ(GetLastError(), c.expected) << c.what;
        // Left as it was, and the other namespace goes on working.
        struct stat after {};
        ASSERT_EQ(::lstat(GlobalTable().c_str(), &after), 0);
        EXPECT_EQ(after.st_size, before.st_size) << c.what;
        EXPECT_NE(CreateMutex("Local\\m", false), nullptr) << c.what;
    }
}

TEST(TableFiles, ATableWhoseMakerEndedBeforeSettingItUpIsSetUp) {
    test::ScopedStateRoot root;
    WriteBytes(GlobalTable(), sizeof(detail::TableLayout), '\0');
    auto mutex = CreateMutex("Global\\m", false);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(mutex->Wait(0), kWaitObject0);
}

TEST(TableFiles, EachProcessMapsTheTableWhileOthersHoldItMapped) {
    test::ScopedStateRoot root;
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // A process that has not inherited our mapping sets the table up, and
    // keeps it mapped while we map it in turn.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(go[1]);
        auto mutex = CreateMutex("Global\\m", true);
        char done = 0;
        if (!mutex || ::read(go[0], &done, 1) < 0) ::_exit(1);
        ::_exit(0);
    }
    ::close(go[0]);
    std::shared_ptr<NamedMutex> mutex;
    for (int i = 0; i < 500 && !(mutex = OpenMutex("Global\\m")); ++i) {
        ASSERT_EQ(GetLastError(), win32::kFileNotFound);
        ::usleep(10000);
    }
    ASSERT_NE(mutex, nullptr) << GetLastError();
    EXPECT_EQ(mutex->Wait(0), kWaitTimeout);  // the child's
    ::close(go[1]);
    int status = 1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(mutex->Wait(0), kWaitAbandoned0);
}

TEST(TableFiles, ALockTheKernelCannotFreeFailsCallsInsteadOfHangingThem) {
    test::ScopedStateRoot root;
    // A process takes the table's lock, unmaps the table and ends: the
    // kernel cannot mark the lock as its dead owner's.
    const pid_t child = ::fork();
    if (child == 0) {
        auto table = detail::ObjectTable::Get(GlobalTable());
        if (!table || !table->Lock()) ::_exit(1);
        ::munmap(&table->layout(), sizeof(detail::TableLayout));
        ::_exit(0);
    }
    int status = 1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    SetLastError(0);
    EXPECT_EQ(CreateMutex("Global\\m", false), nullptr);
    EXPECT_EQ(GetLastError(), win32::kTimeout);
    EXPECT_NE(CreateMutex("Local\\m", false), nullptr);
}

}  // namespace
}  // namespace cv::sync

/*
 * Tests the base helpers: UTF-8 and UTF-16 conversion into exact-capacity buffers, hex and
 * case-insensitive comparison, the per-thread last error and its errno mapping, the state root,
 * the run folders' ownership checks and the bounded logs. Tests that touch state run under a
 * ScopedStateRoot, whose path StateRoot() then returns. The run-folder test needs root and forks a
 * child for each case, which becomes another user so the checks run as that user.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/base/bounded_log.h"

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"
#include "tests/support/build_paths.h"

namespace cv {
namespace {

TEST(Utf8ToUtf16, ConvertsValidText) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // outside the BMP: a surrogate pair
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // Cases include an embedded NUL, built with explicit lengths, which the conversion carries
    // through like any other unit.
    for (const auto& c : cases) {
        std::u16string wide;
        ASSERT_TRUE(Utf8ToUtf16(c.utf8, wide)) << c.utf8;
        EXPECT_EQ(wide, c.utf16);
        std::string back;
        ASSERT_TRUE(Utf16ToUtf8(wide, back));
        EXPECT_EQ(back, c.utf8);
        // Into a buffer of exactly its units, and refused by one unit less.
        std::u16string buffer(c.utf16.size() + 1, u'#');
        // Starting at 99 shows that a refusal sets the count to 0 instead of leaving it unchanged.
        size_t units = 99;
        ASSERT_TRUE(Utf8ToUtf16Into(c.utf8, buffer.data(), c.utf16.size(), units));
        EXPECT_EQ(buffer, c.utf16 + u"#");
        if (!c.utf16.empty()) {
            // The emoji needs two units, so a capacity of one is refused.
            EXPECT_FALSE(Utf8ToUtf16Into(c.utf8, buffer.data(), c.utf16.size() - 1, units));
            EXPECT_EQ(units, 0u);
            EXPECT_EQ(buffer.back(), u'#') << "nothing past the capacity";
        }
        // Back into bytes: three a unit always suffice, one byte less is refused.
        std::string bytes(kUtf8BytesPerUnit * c.utf16.size() + 1, '#');
        size_t written = 99;
        ASSERT_TRUE(Utf16ToUtf8Into(c.utf16, bytes.data(), kUtf8BytesPerUnit * c.utf16.size(), written));
        EXPECT_EQ(bytes.substr(0, written), c.utf8);
        if (!c.utf8.empty()) {
            // This buffer is one byte short of the exact UTF-8 length, for example two bytes for
            // the euro sign's three.
            std::string tight(c.utf8.size() - 1, '#');
            EXPECT_FALSE(Utf16ToUtf8Into(c.utf16, tight.data(), tight.size(), written));
            EXPECT_EQ(written, 0u);
        }
    }
}

TEST(Utf8ToUtf16, RefusesInvalidSequences) {
    const char* invalid[] = {
        "\x80",              // lone continuation byte
        "\xC3",              // truncated
        "\xC0\xAF",          // overlong '/'
        "\xE0\x80\xAF",      // overlong
        "\xED\xA0\x80",      // encoded surrogate
        "\xF4\x90\x80\x80",  // beyond U+10FFFF
        "\xFF",
    };
    for (const char* text : invalid) {
        // The output is seeded with text so the test can see that a refusal clears it.
        std::u16string wide = u"stale";
        EXPECT_FALSE(Utf8ToUtf16(text, wide)) << ::testing::PrintToString(text);
        EXPECT_TRUE(wide.empty());
        char16_t buffer[8];
        size_t units = 99;
        EXPECT_FALSE(Utf8ToUtf16Into(text, buffer, 8, units));
        EXPECT_EQ(units, 0u);
    }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogates) {
    // The cases are a lone high surrogate, a lone low surrogate, and a high surrogate followed by
    // a letter instead of a low one.
    const std::u16string invalid[] = {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                      std::u16string{u'\xD800', u'a'}};
    for (const auto& text : invalid) {
        std::string narrow = "stale";
        EXPECT_FALSE(Utf16ToUtf8(text, narrow));
        EXPECT_TRUE(narrow.empty());
        char bytes[16];
        size_t written = 99;
        EXPECT_FALSE(Utf16ToUtf8Into(text, bytes, sizeof bytes, written));
        EXPECT_EQ(written, 0u);
        // Utf8Of gives an empty string for text it cannot convert.
        EXPECT_EQ(Utf8Of(text), "");
    }
    // U+00E9 becomes the two bytes C3 A9, and the ASCII characters pass unchanged.
    EXPECT_EQ(Utf8Of(u"Z:\u00e9"), "Z:\xc3\xa9");
}

TEST(LowerHex, GivesTwoLowercaseDigitsPerByte) {
    const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(LowerHex(bytes), "000fa5ff");
    EXPECT_EQ(LowerHex({}), "");
}

TEST(EqualsNoCase, ComparesAsciiWithoutCase) {
    EXPECT_TRUE(EqualsNoCase("Software\\Orvanta", "SOFTWARE\\orvanta"));
    EXPECT_TRUE(EqualsNoCase("", ""));
    EXPECT_FALSE(EqualsNoCase("abc", "abd"));
    EXPECT_FALSE(EqualsNoCase("abc", "abcd"));
    EXPECT_FALSE(EqualsNoCase("[", "{"));  // 0x5B and 0x7B differ only in bit 5 but are not letters
}

TEST(LastError, IsKeptPerThread) {
    // The new thread starts from 0, and its own setting of 87 does not reach this thread.
    SetLastError(5);
    std::thread([] {
        EXPECT_EQ(GetLastError(), 0u);
        SetLastError(87);
    }).join();
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(Win32ErrorFromErrno, MapsKnownAndUnknownValues) {
    EXPECT_EQ(Win32ErrorFromErrno(ENOENT), win32::kFileNotFound);
    EXPECT_EQ(Win32ErrorFromErrno(EACCES), win32::kAccessDenied);
    EXPECT_EQ(Win32ErrorFromErrno(EINVAL), win32::kInvalidParameter);
    EXPECT_EQ(Win32ErrorFromErrno(EBUSY), win32::kBusy);
    EXPECT_EQ(Win32ErrorFromErrno(ENOMEDIUM), win32::kNotReady);
    // EDOM has no case of its own, so it falls through to general failure.
    EXPECT_EQ(Win32ErrorFromErrno(EDOM), win32::kGenFailure);
}

TEST(StateRoot, FollowsTheEnvironmentOnEveryCall) {
    {
        test::ScopedStateRoot root;
        EXPECT_EQ(StateRoot(), root.path());
        // The leading slash is dropped, so the result stays under the scoped root.
        EXPECT_EQ(StatePath("/var/lib/cryvane"), root.path() / "var/lib/cryvane");
        const auto run = RunDir();
        EXPECT_EQ(run, root.path() / "run/cryvane");
        EXPECT_TRUE(std::filesystem::is_directory(run));
    }
    // Once the scope ends the root is "/" again, and an empty value counts the same as an unset
    // one.
    EXPECT_EQ(StateRoot(), "/");
    ::setenv("CRYVANE_ROOT", "", 1);
    EXPECT_EQ(StateRoot(), "/");
    ::unsetenv("CRYVANE_ROOT");
}

// The system makes the users' runtime folders only under its own root,
// however the root is spelled.
TEST(StateRoot, IsTheSystemsOwnRootByIdentity) {
    test::ScopedStateRoot root;
    // A link to "/" inside the test root: stat follows it, so it has the system root's device and
    // inode.
    std::filesystem::create_directory_symlink("/", root.path() / "system");
    const struct {
        std::string root;
        bool system;
    } cases[] = {
        {"", true},
        {"/", true},
        {"//", true},
        {"/./", true},
        {(root.path() / "system").string(), true},
        {root.path().string(), false},
        {(root.path() / "missing").string(), false},
    };
    for (const auto& c : cases) {
        ::setenv("CRYVANE_ROOT", c.root.c_str(), 1);
        // A path that does not exist fails stat, which counts as not being the system root.
        EXPECT_EQ(IsSystemStateRoot(), c.system) << c.root;
    }
    ::setenv("CRYVANE_ROOT", root.path().c_str(), 1);
}

TEST(ProgramFolder, IsTheFolderOfThisTest) {
    // /proc/self/exe resolves to this test binary.
    EXPECT_EQ(ProgramFolder(), std::filesystem::path(cv::testing::TestBinDir()));
}

std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const std::filesystem::path& file) {
    struct stat info {};
    // Returns 0 when the file cannot be examined, and otherwise only the permission and special
    // bits.
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// What UserRunFolder() gives a process of uid: 0 with the expected folder
// (the user's own, 0700 whatever the umask), else its last error.
int UserRunFolderAs(uid_t uid, const std::filesystem::path& expected) {
    // Only the child changes its user, so the test process stays root for the next case.
    const pid_t child = ::fork();
    if (child == 0) {
        // The group is changed before the user, since an unprivileged process can no longer change
        // its group; exit 100 marks a failed switch.
        if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(100);
        ::umask(0);
        // With no umask in effect, the mode found afterwards is exactly the mode the code under
        // test set.
        const std::filesystem::path folder = UserRunFolder();
        // The last error becomes the exit status (2 for file not found, 5 for access denied), and
        // 101 marks a folder that is not the expected private one.
        if (folder.empty()) ::_exit(static_cast<int>(GetLastError() & 0x7F));
        struct stat info {};
        const bool own = folder == expected && ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == uid && (info.st_mode & 07777) == 0700;
        ::_exit(own ? 0 : 101);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST(UserRunFolder, IsInTheUsersOwnPrivateRuntimeFolderAndRefusedAnywhereElse) {
    // Only root can create a runtime folder for another uid and switch to it.
    if (::geteuid() != 0) GTEST_SKIP() << "runtime folders of other users are made as root";
    constexpr uid_t kUser = 54321;
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path& runtime)> prepare;
        int expected;
    } cases[] = {
        {"made by the login", [](const fs::path&) {}, 0},
        {"missing", [](const fs::path& runtime) { fs::remove(runtime); }, int(win32::kFileNotFound)},
        {"someone else's", [](const fs::path& runtime) { ASSERT_EQ(::chown(runtime.c_str(), 54322, 54322), 0); },
         int(win32::kAccessDenied)},
        {"open to others", [](const fs::path& runtime) { ASSERT_EQ(::chmod(runtime.c_str(), 0755), 0); },
         int(win32::kAccessDenied)},
        {"a link to a folder of theirs",
         [](const fs::path& runtime) {
             // lstat sees the link itself, which is not a folder, even though it points to one of
             // the user's folders.
             const fs::path elsewhere = runtime.parent_path() / "elsewhere";
             fs::rename(runtime, elsewhere);
             fs::create_directory_symlink(elsewhere, runtime);
         },
         int(win32::kAccessDenied)},
        {"holding a link in the folder's place",
         [](const fs::path& runtime) { fs::create_directory_symlink("/tmp", runtime / "cryvane"); },
         int(win32::kAccessDenied)},
    };
    for (const Case& c : cases) {
        test::ScopedStateRoot root;
        // The root is opened to 0755 so the child, once it runs as the test user, can get through
        // to run/user.
        std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
        ASSERT_TRUE(test::MakeRuntimeFolder(kUser));
        const fs::path runtime = root.path() / "run/user" / std::to_string(kUser);
        c.prepare(runtime);
        // A missing folder fails lstat with ENOENT (2). Another owner, mode 0755 (which hits the
        // forbidden 077 bits), or a link in place of the runtime or cryvane folder each give
        // access denied (5).
        EXPECT_EQ(UserRunFolderAs(kUser, runtime / "cryvane"), c.expected) << c.what;
    }
    // root's is in the run folder, which nobody else may write.
    test::ScopedStateRoot root;
    // Root's folder is RunDir()/"root", and for root only group and other write access (022) on
    // RunDir is forbidden.
    EXPECT_EQ(UserRunFolderAs(0, RunDir() / "root"), 0);
    // Mode 0777 gives others write access to RunDir, so root's folder is refused.
    ASSERT_EQ(::chmod(RunDir().c_str(), 0777), 0);
    EXPECT_EQ(UserRunFolderAs(0, RunDir() / "root"), int(win32::kAccessDenied));
}

// A subfolder of the run folder (the token servers' "cvfob") is made 0700 and
// refused, like the run folder, when it is someone else's or a link.
TEST(UserRunSubfolder, IsTheUsersOwnPrivateFolderAndRefusedOtherwise) {
    namespace fs = std::filesystem;
    test::ScopedStateRoot root;
    ::umask(0);
    // No umask is in effect while the folder is made, so the 0700 found comes from the code; the
    // usual 022 is restored afterwards.
    const fs::path folder = UserRunSubfolder("cvfob");
    ::umask(022);
    ASSERT_EQ(folder, UserRunFolder() / "cvfob");
    EXPECT_EQ(ModeOf(folder), 0700u);
    // The subfolder check forbids no mode bits, so the loose folder is accepted and reset rather
    // than refused.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    EXPECT_EQ(UserRunSubfolder("cvfob"), folder) << "others' access is taken away";
    EXPECT_EQ(ModeOf(folder), 0700u);
    // Only root can hand the folder to another uid.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 54322, 54322), 0);
        EXPECT_TRUE(UserRunSubfolder("cvfob").empty());
        EXPECT_EQ(GetLastError(), win32::kAccessDenied);
    }
    fs::remove_all(folder);
    // A link in the subfolder's place is refused even though it points to a folder of this user's.
    fs::create_directory_symlink(root.path(), folder);
    EXPECT_TRUE(UserRunSubfolder("cvfob").empty());
    EXPECT_EQ(GetLastError(), win32::kAccessDenied);
}

TEST(AppendLogLine, LogsArePrivateBoundedAndNeverWrittenThroughALink) {
    test::ScopedStateRoot root;
    const auto log = root.path() / "cvguard.log";
    // The "** " marker shows which lines came through the format, and only the rotation note does.
    const LogLineFormat format = [](std::string_view message) { return "** " + std::string(message); };

    // A limit of 16 bytes, where "first\n" and "second\n" together take 13.
    ASSERT_TRUE(AppendLogLine(log, "first\n", format, 16));
    EXPECT_EQ(ModeOf(log), 0640u);
    ASSERT_TRUE(AppendLogLine(log, "second\n", format, 16));
    EXPECT_EQ(Contents(log), "first\nsecond\n");
    // The third line would pass the limit: the file moves aside, and the new
    // one says where the earlier lines went.
    ASSERT_TRUE(AppendLogLine(log, "third\n", format, 16));
    EXPECT_EQ(Contents(root.path() / "cvguard.log.old"), "first\nsecond\n");
    // 13 + 6 = 19 passes 16, so the new file opens with the formatted note and then holds the
    // line.
    EXPECT_EQ(Contents(log),
              "** Log file reached its limit of 16 bytes; the earlier lines are in 'cvguard.log.old'\nthird\n");

    // A log left readable by everyone becomes private.
    ::chmod(log.c_str(), 0644);
    // The file is owned by this user, so OpenLog sets it back to 0640, and the default 16 MiB
    // limit means no rotation here.
    ASSERT_TRUE(AppendLogLine(log, "x\n", format));
    EXPECT_EQ(ModeOf(log), 0640u);

    // A symbolic link in the log's place leads nowhere.
    const auto target = root.path() / "elsewhere";
    // The target's text must survive the refused append.
    std::ofstream(target) << "kept\n";
    std::filesystem::create_symlink(target, root.path() / "linked.log");
    // O_NOFOLLOW makes the open fail, so the append reports false.
    EXPECT_FALSE(AppendLogLine(root.path() / "linked.log", "line\n", format));
    EXPECT_EQ(Contents(target), "kept\n");
}

TEST(BoundedLogFile, AKeptFileFollowsItsPathWhenTheFileIsMovedRemovedOrReplaced) {
    test::ScopedStateRoot root;
    const auto log = root.path() / "cvguard.log";
    const LogLineFormat format = [](std::string_view message) { return "** " + std::string(message); };
    BoundedLogFile kept, other;  // two writers, as two processes share a log

    ASSERT_TRUE(kept.Append(log, "a\n", format));
    // Both descriptors append, so the lines of the two writers stay in the order they were
    // written.
    ASSERT_TRUE(other.Append(log, "b\n", format));
    ASSERT_TRUE(kept.Append(log, "c\n", format));
    EXPECT_EQ(Contents(log), "a\nb\nc\n");

    std::filesystem::rename(log, root.path() / "moved.log");
    // kept's descriptor is still on moved.log; lstat of the path fails, so it opens and creates a
    // new file there.
    ASSERT_TRUE(kept.Append(log, "d\n", format));
    EXPECT_EQ(Contents(log), "d\n");
    EXPECT_EQ(Contents(root.path() / "moved.log"), "a\nb\nc\n");

    std::filesystem::remove(log);
    ASSERT_TRUE(kept.Append(log, "e\n", format));
    EXPECT_EQ(Contents(log), "e\n");

    // The other writer moves the file aside at its limit; the kept one
    // writes on in the new file.
    ASSERT_TRUE(other.Append(log, "ff\n", format, 4));
    // kept's descriptor now refers to cvguard.log.old, whose inode differs from the one at the
    // path, so kept reopens the path.
    ASSERT_TRUE(kept.Append(log, "g\n", format));
    EXPECT_EQ(Contents(root.path() / "cvguard.log.old"), "e\n");
    EXPECT_EQ(Contents(log),
              "** Log file reached its limit of 4 bytes; the earlier lines are in 'cvguard.log.old'\nff\ng\n");

    const auto target = root.path() / "elsewhere";
    std::ofstream(target) << "kept\n";
    std::filesystem::remove(log);
    std::filesystem::create_symlink(target, log);
    // lstat of the path now gives the link's own inode, so kept reopens, and O_NOFOLLOW refuses
    // the link.
    EXPECT_FALSE(kept.Append(log, "h\n", format));
    EXPECT_EQ(Contents(target), "kept\n");
}

}  // namespace
}  // namespace cv

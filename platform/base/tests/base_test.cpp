#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/base/bounded_log.h"

#include "platform/base/last_error.h"
#include "platform/base/state_root.h"
#include "platform/base/tests/scoped_state_root.h"
#include "platform/base/text.h"
#include "platform/base/win32_errors.h"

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
    for (const auto& c : cases) {
        std::u16string wide;
        ASSERT_TRUE(Utf8ToUtf16(c.utf8, wide)) << c.utf8;
        EXPECT_EQ(wide, c.utf16);
        std::string back;
        ASSERT_TRUE(Utf16ToUtf8(wide, back));
        EXPECT_EQ(back, c.utf8);
        // Into a buffer of exactly its units, and refused by one unit less.
        std::u16string buffer(c.utf16.size() + 1, u'#');
        size_t units = 99;
        ASSERT_TRUE(Utf8ToUtf16Into(c.utf8, buffer.data(), c.utf16.size(), units));
        EXPECT_EQ(buffer, c.utf16 + u"#");
        if (!c.utf16.empty()) {
            EXPECT_FALSE(Utf8ToUtf16Into(c.utf8, buffer.data(), c.utf16.size() - 1, units));
            EXPECT_EQ(units, 0u);
            EXPECT_EQ(buffer.back(), u'#') << "nothing past the capacity";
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
        std::u16string wide = u"stale";
        EXPECT_FALSE(Utf8ToUtf16(text, wide)) << testing::PrintToString(text);
        EXPECT_TRUE(wide.empty());
        char16_t buffer[8];
        size_t units = 99;
        EXPECT_FALSE(Utf8ToUtf16Into(text, buffer, 8, units));
        EXPECT_EQ(units, 0u);
    }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogates) {
    const std::u16string invalid[] = {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                      std::u16string{u'\xD800', u'a'}};
    for (const auto& text : invalid) {
        std::string narrow = "stale";
        EXPECT_FALSE(Utf16ToUtf8(text, narrow));
        EXPECT_TRUE(narrow.empty());
    }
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
    EXPECT_EQ(Win32ErrorFromErrno(EDOM), win32::kGenFailure);
}

TEST(StateRoot, FollowsTheEnvironmentOnEveryCall) {
    {
        test::ScopedStateRoot root;
        EXPECT_EQ(StateRoot(), root.path());
        EXPECT_EQ(StatePath("/var/lib/cryvane"), root.path() / "var/lib/cryvane");
        const auto run = RunDir();
        EXPECT_EQ(run, root.path() / "run/cryvane");
        EXPECT_TRUE(std::filesystem::is_directory(run));
    }
    EXPECT_EQ(StateRoot(), "/");
    ::setenv("CRYVANE_ROOT", "", 1);
    EXPECT_EQ(StateRoot(), "/");
    ::unsetenv("CRYVANE_ROOT");
}

TEST(ProgramFolder, IsTheFolderOfThisTest) {
    EXPECT_EQ(ProgramFolder(), std::filesystem::path(CRYVANE_TEST_BIN_DIR));
}


std::string Contents(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t ModeOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST(SharedRunFolders, AreOpenToEveryUserAndStickyWhateverTheUmask) {
    test::ScopedStateRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    const mode_t umask = ::umask(077);
    MakeSharedRunFolders();
    ::umask(umask);
    for (const char* name : {"sync", "hub"}) {
        EXPECT_EQ(SharedRunFolder(name), RunDir() / name);
        EXPECT_EQ(ModeOf(RunDir() / name), mode_t(01777)) << name;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a user's folder in them is made as another uid, which needs root";
    // A user who starts after the machine's programs keeps folders of their
    // own there, and can neither remove nor rename another user's.
    ASSERT_EQ(::mkdir((RunDir() / "hub/0").c_str(), 0700), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(54321) != 0 || ::setuid(54321) != 0) ::_exit(2);
        const bool own = ::mkdir((RunDir() / "hub/54321").c_str(), 0700) == 0 &&
                         ::mkdir((RunDir() / "sync/54321").c_str(), 0700) == 0;
        const bool othersKept = ::rmdir((RunDir() / "hub/0").c_str()) != 0 && errno == EPERM &&
                                ::rename((RunDir() / "hub/0").c_str(), (RunDir() / "hub/taken").c_str()) != 0 &&
                                errno == EPERM;
        ::_exit(own && othersKept ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(AppendLogLine, LogsArePrivateBoundedAndNeverWrittenThroughALink) {
    test::ScopedStateRoot root;
    const auto log = root.path() / "cvguard.log";
    const LogLineFormat format = [](std::string_view message) { return "** " + std::string(message); };

    ASSERT_TRUE(AppendLogLine(log, "first\n", format, 16));
    EXPECT_EQ(ModeOf(log), 0640u);
    ASSERT_TRUE(AppendLogLine(log, "second\n", format, 16));
    EXPECT_EQ(Contents(log), "first\nsecond\n");
    // The third line would pass the limit: the file moves aside, and the new
    // one says where the earlier lines went.
    ASSERT_TRUE(AppendLogLine(log, "third\n", format, 16));
    EXPECT_EQ(Contents(root.path() / "cvguard.log.old"), "first\nsecond\n");
    EXPECT_EQ(Contents(log),
              "** Log file reached its limit of 16 bytes; the earlier lines are in 'cvguard.log.old'\nthird\n");

    // A log left readable by everyone becomes private.
    ::chmod(log.c_str(), 0644);
    ASSERT_TRUE(AppendLogLine(log, "x\n", format));
    EXPECT_EQ(ModeOf(log), 0640u);

    // A symbolic link in the log's place leads nowhere.
    const auto target = root.path() / "elsewhere";
    std::ofstream(target) << "kept\n";
    std::filesystem::create_symlink(target, root.path() / "linked.log");
    EXPECT_FALSE(AppendLogLine(root.path() / "linked.log", "line\n", format));
    EXPECT_EQ(Contents(target), "kept\n");
}

}  // namespace
}  // namespace cv

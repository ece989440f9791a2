/*
 * Checks that autorun entries are desktop files in the autostart folder of the chosen hive, under
 * the test's own root, and that a program path survives a round trip through the entry's Exec
 * line. Entries are written with SetAutorunValue or SetAutorun. They are read back with
 * IsAutorunValue, IsAutorunSet, ReadFile and DesktopExecProgram. Refusals are checked by their
 * Win32 codes and by no folder appearing.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/base/win32_errors.h"
#include "volume/helpers/autorun.h"
#include "volume/helpers/desktop_entry.h"
#include "tests/support/user_root.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using reg::Hive;
using testing::UserRootTest;

class AutorunTest : public UserRootTest {};

TEST_F(AutorunTest, EntriesLiveInTheAutostartFolders) {
    EXPECT_EQ(AutorunEntryPath(Hive::LocalMachine, "Cryvane"), root() / "etc/xdg/autostart/Cryvane.desktop");
    EXPECT_EQ(AutorunEntryPath(Hive::CurrentUser, "Cryvane"), root() / "config/autostart/Cryvane.desktop");
}

TEST_F(AutorunTest, AnEntryRunsTheProgramWithAutorun) {
    const fs::path program = root() / "opt/cryvane/cvhub";
    ASSERT_EQ(SetAutorunValue(Hive::LocalMachine, "Cryvane", program.string(), true), win32::kSuccess);
    // The program path is quoted and followed by /AUTORUN, and the whole entry is compared byte
    // for byte.
    EXPECT_EQ(ReadFile(AutorunEntryPath(Hive::LocalMachine, "Cryvane")),
              "[Desktop Entry]\nType=Application\nName=Cryvane\nExec=\"" + program.string() + "\" /AUTORUN\n");
    EXPECT_TRUE(IsAutorunValue(Hive::LocalMachine, "Cryvane", program.string()));
    EXPECT_FALSE(IsAutorunValue(Hive::LocalMachine, "Cryvane", (root() / "opt/other/cvhub").string()));
    // Each hive has its own entry: setting the machine's entry leaves the user's entry absent.
    EXPECT_FALSE(IsAutorunValue(Hive::CurrentUser, "Cryvane", program.string()));

    ASSERT_EQ(SetAutorunValue(Hive::LocalMachine, "Cryvane", program.string(), false), win32::kSuccess);
    EXPECT_FALSE(IsAutorunValue(Hive::LocalMachine, "Cryvane", program.string()));
    // Removing an entry that is already gone reports kFileNotFound rather than success.
    EXPECT_EQ(SetAutorunValue(Hive::LocalMachine, "Cryvane", program.string(), false), win32::kFileNotFound);
}

// Paths that need quoting, and a program without any dot in its path, which
// must not be cut at an extension.
TEST_F(AutorunTest, ProgramPathsRoundTrip) {
    for (const char* name : {"cvhub", "my programs/cvhub", "a\"quote", "dollar$`tick`", "back\\slash", "100%",
                             "tab\there", "no.ext.at.all"}) {
        const std::string program = (root() / name).string();
        ASSERT_EQ(SetAutorunValue(Hive::CurrentUser, "Cryvane", program, true), win32::kSuccess) << name;
        EXPECT_TRUE(IsAutorunValue(Hive::CurrentUser, "Cryvane", program)) << name;
        // The entry names a program other than the one SetAutorun writes, so IsAutorunSet stays
        // false until the call below.
        EXPECT_FALSE(IsAutorunSet(Hive::CurrentUser, "Cryvane")) << name;
    }
    ASSERT_EQ(SetAutorun(Hive::CurrentUser, "Cryvane", true), win32::kSuccess);
    EXPECT_TRUE(IsAutorunSet(Hive::CurrentUser, "Cryvane"));
}

TEST_F(AutorunTest, BadNamesAndPathsAreRefused) {
    EXPECT_EQ(SetAutorunValue(Hive::CurrentUser, "../escape", "/opt/cvhub", true), win32::kInvalidParameter);
    EXPECT_EQ(SetAutorunValue(Hive::CurrentUser, "", "/opt/cvhub", true), win32::kInvalidParameter);
    EXPECT_EQ(SetAutorunValue(Hive::CurrentUser, "Cryvane", "/opt/two\nlines", true), win32::kInvalidParameter);
    EXPECT_EQ(SetAutorunValue(Hive::CurrentUser, "Cryvane", "", true), win32::kInvalidParameter);
    // None of the refused calls may create the user's autostart folder.
    EXPECT_FALSE(fs::exists(root() / "config/autostart"));
}

TEST_F(AutorunTest, OnlyRootChangesTheMachinesEntries) {
    // Root is needed to create the machine's entry, which the unprivileged child then tries to
    // change.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own the machine's folders";
    ASSERT_EQ(SetAutorunValue(Hive::LocalMachine, "Cryvane", "/opt/cvhub", true), win32::kSuccess);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child drops to user and group 65534; exit status 90 marks a failed drop, apart from
        // status 1 for a failed check.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) _exit(90);
        const bool refused =
            SetAutorunValue(Hive::LocalMachine, "Cryvane", "/tmp/evil", true) == win32::kAccessDenied &&
            SetAutorunValue(Hive::LocalMachine, "Cryvane", "", false) == win32::kAccessDenied;
        // _exit keeps the forked child from running the test framework's exit handlers.
        _exit(refused && IsAutorunValue(Hive::LocalMachine, "Cryvane", "/opt/cvhub") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The parent still sees the original entry, so the child changed nothing.
    EXPECT_TRUE(IsAutorunValue(Hive::LocalMachine, "Cryvane", "/opt/cvhub"));
}

TEST(DesktopEntry, ExecIsReadFromTheEntryGroupOnly) {
    struct Case {
        const char* text;
        const char* program;  // null: none
    } cases[] = {
        {"[Desktop Entry]\nExec=\"/opt/a b/cvhub\" /AUTORUN\n", "/opt/a b/cvhub"},
        {"[Desktop Entry]\nExec = /opt/cvhub /AUTORUN\n", "/opt/cvhub"},
        {"[Desktop Entry]\r\nExec=\"/opt/q\\\\\"x\" /AUTORUN\r\n", "/opt/q\"x"},
        {"[Other]\nExec=/bin/evil\n[Desktop Entry]\nName=x\n", nullptr},
        {"[Desktop Entry]\nExecutable=/bin/x\n", nullptr},
        {"[Desktop Entry]\nExec=\"/opt/unterminated\n", nullptr},
        {"[Desktop Entry]\nExec=\n", nullptr},
        {"", nullptr},
    };
    // In the third case the quoted text holds a doubled backslash before the quote: the value's
    // escapes reduce the pair to one backslash, and Exec's quoting then reads backslash-quote as a
    // quote, giving /opt/q"x. An Exec key in another group, a key that only starts with Exec, an
    // unclosed quote, an empty value and empty text all give no program.
    for (const Case& c : cases) {
        const auto program = DesktopExecProgram(c.text);
        if (c.program == nullptr) {
            EXPECT_FALSE(program) << c.text;
        } else {
            ASSERT_TRUE(program) << c.text;
            EXPECT_EQ(*program, c.program);
        }
    }
}

}  // namespace
}  // namespace cv::volume

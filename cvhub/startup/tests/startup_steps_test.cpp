/*
 * Tests the startup steps against a per-test settings fixture. The steps covered are choosing the
 * interface generation from a machine value, restoring temp paths by running the program folder's
 * own scratch program, logging the system and dumping settings, loading program texts, announcing
 * mounted drives, and the operations object used when features are unavailable. Tests that check
 * log text create a LogCapture before calling the step, then read the captured log. Some
 * expectations depend on the effective user: as root the missing value gets stored, while other
 * users only read it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cvhub/common/program_flags.h"
#include "cvhub/drives/virtual_drive_operations.h"
#include "cvhub/startup/drive_announcement.h"
#include "cvhub/startup/program_operations.h"
#include "cvhub/startup/startup_steps.h"
#include "cvhub/startup/tests/announced_drives.h"
#include "cvhub/testing/log_capture.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/registry_layer.h"
#include "volume/settings/settings_store.h"
#include "tests/support/as_user.h"
#include "tests/support/settings_fixture.h"
#include "tests/support/build_paths.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;
using StartupSteps = volume::testing::SettingsTest;

// A missing CVNewInterface value selects the new interface, both from the choice and from
// UseNewInterface afterwards.
TEST_F(StartupSteps, InterfaceGenerationIsReadAndAMissingValueMeansNew) {
    EXPECT_TRUE(ChooseInterfaceGeneration());
    EXPECT_TRUE(UseNewInterface());
    // Root stores the missing value; standard users only read it (see below).
    EXPECT_EQ(volume::ReadRegistryDwordValue(reg::Hive::LocalMachine, volume::kMainKey, "CVNewInterface"),
              ::geteuid() == 0 ? std::optional<uint32_t>(1) : std::nullopt);
    // With the machine value set to 0, the choice and UseNewInterface both turn false.
    StoreMachine("CVNewInterface", 0);
    EXPECT_FALSE(ChooseInterfaceGeneration());
    EXPECT_FALSE(UseNewInterface());
    // Any nonzero value counts as new, not just 1.
    StoreMachine("CVNewInterface", 5);
    EXPECT_TRUE(ChooseInterfaceGeneration());
}

TEST_F(StartupSteps, StandardUsersGetTheNewInterfaceWithoutWriting) {
    // AsUser changes to another uid, which only root can do, so other users skip this test.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ::chmod(root().c_str(), 0755);
    const int result = cvdrv::testing::AsUser(12345, [] {
        ::setenv("XDG_CONFIG_HOME", "/nonexistent-config", 1);
        const bool chosen = ChooseInterfaceGeneration();
        // The child passes, with exit status 0, only if the new interface was chosen and
        // HasCVNewInterface still reports nothing stored.
        return chosen && !volume::HasCVNewInterface() ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(StartupSteps, TempRestoreRunsTheProgramsOwnScratchProgram) {
    testing::LogCapture log;
    const fs::path folder = root() / "program";
    const fs::path marker = root() / "ran";
    // The script writes its own $0 into the marker, so the test can tell which path was executed.
    WriteFile(folder / "cvscratch", "#!/bin/sh\necho \"$0\" > '" + marker.string() + "'\n");
    ::chmod((folder / "cvscratch").c_str(), 0755);
    // Sets the temp flag that a successful restore must clear, as the check on GetTemp below
    // expects.
    ASSERT_EQ(volume::SetTemp(true), 0u);
    // Run from another folder holding a cvscratch of its own: never that one.
    const fs::path elsewhere = root() / "elsewhere";
    // A decoy script that would leave a "wrong" file, showing that the current folder was
    // searched.
    WriteFile(elsewhere / "cvscratch", "#!/bin/sh\ntouch '" + (root() / "wrong").string() + "'\n");
    ::chmod((elsewhere / "cvscratch").c_str(), 0755);
    const fs::path previous = fs::current_path();
    // The restore runs with the decoy's folder as the current directory.
    fs::current_path(elsewhere);
    EXPECT_TRUE(RestoreTempPaths(folder));
    // Puts the current directory back before the checks, so a failing expectation does not leave
    // later tests in the wrong folder.
    fs::current_path(previous);
    EXPECT_EQ(ReadFile(marker), (folder / "cvscratch").string() + "\n");
    EXPECT_FALSE(fs::exists(root() / "wrong"));
    EXPECT_FALSE(volume::GetTemp());
    EXPECT_TRUE(log.Contains("Restoring temp paths..."));
    EXPECT_TRUE(log.Contains("cvscratch.exe successfully executed"));

    // A folder without cvscratch makes the restore fail and log the failure.
    EXPECT_FALSE(RestoreTempPaths(root() / "empty"));
    EXPECT_TRUE(log.Contains("Failed to execute cvscratch.exe"));
}

TEST_F(StartupSteps, LogsTheSystemAndTheSettings) {
    testing::LogCapture log;
    // With the temp flag set, the settings dump is expected to show a "Temp" entry.
    ASSERT_EQ(volume::SetTemp(true), 0u);
    EXPECT_TRUE(LogVersionAndSystem());
    DumpSettings();
    for (const char* line : {"version 4.0 build 564, Compiled on", "System version: ", "PlatformID=2",
                             "Terminal Services/Fast User Switching environment: ", "System uptime: ",
                             "Registry dump: HKEY_LOCAL_MACHINE", "Registry dump: HKEY_CURRENT_USER", "Temp"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }
}

TEST_F(StartupSteps, ProgramTextsComeFromTheProgramsLanguageFolder) {
    // Clearing before and after keeps texts loaded by other tests from satisfying these checks or
    // leaking into later ones.
    volume::ProgramTextMap().Clear();
    LoadProgramTexts(cv::testing::DistDir());
    EXPECT_STREQ(volume::ProgramTextMap().Get("STR_BUTTON_OK"), "OK");
    EXPECT_STREQ(volume::ProgramTextMap().Get("CAP_0003_CAPTION"), "Disk in use");
    volume::ProgramTextMap().Clear();
}

TEST(DriveAnnouncement, TellsTheDesktopAboutPresentLettersOnly) {
    AnnouncedDrives drives;
    AnnounceMountedDrives(drives);
    // Only "K:" is announced; any other slot would be an entry that is not a present letter.
    EXPECT_EQ(drives.announced, std::vector<std::string>{"K:"});
}

TEST(UnavailableOperations, LogAndDoNothing) {
    testing::LogCapture log;
    auto operations = MakeUnavailableOperations();
    // An empty command line must log nothing.
    operations->ProcessCommandLine("");
    EXPECT_FALSE(log.Contains("not available")) << "an empty command line asks for nothing";
    operations->ProcessCommandLine("/home/ann/a.grd");
    operations->ShowMountDialog();
    EXPECT_FALSE(operations->CanShowMountDialog());
    EXPECT_FALSE(operations->TokenConnected());
    // Only the non-empty command line and the dialog request log "not available", so the count is
    // 2; the two queries answer false silently.
    EXPECT_EQ(log.Count("not available"), 2u);
}

}  // namespace
}  // namespace cv::hub

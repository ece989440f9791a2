/*
 * Tests the settings store's getters and setters against values planted directly in the hives.
 * They cover the defaults when nothing is stored and how stored numbers are mapped on reading and
 * writing. They also cover switches that count by presence, values of the wrong type or size
 * reading as missing, string rules, per-image drive letters, the registry key layer, and a hive
 * that cannot be parsed. Expectations are checked with Stored, so the stored form is fixed as well
 * as the round trip.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/base/win32_errors.h"
#include "volume/settings/settings_store.h"
#include "tests/support/settings_fixture.h"

namespace cv::volume {
namespace {

using testing::SettingsTest;

// ClearPageFileAtShutdown is written under this key, outside kMainKey.
const std::string kMemoryManagement = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";

TEST_F(SettingsTest, NothingStoredReadsAsTheDefaults) {
    EXPECT_TRUE(GetTrayIcon());
    EXPECT_TRUE(GetAutomount());
    EXPECT_TRUE(GetRunFirstTimeWizard());
    EXPECT_TRUE(GetCVNewInterface());
    EXPECT_TRUE(GetAutomountEnabled());
    EXPECT_FALSE(GetStartup());
    EXPECT_FALSE(GetFalseMount());
    EXPECT_FALSE(GetRedBtn());
    EXPECT_FALSE(GetLockScreen());
    EXPECT_FALSE(GetClearPageFileAtShutdown());
    EXPECT_FALSE(GetTemp());
    // With nothing stored, RedBtnTime reads as 60 and the numeric getters read as 0.
    EXPECT_EQ(GetRedBtnTime(), 60u);
    EXPECT_EQ(GetTimeout(), 0u);
    EXPECT_EQ(GetHotKey(), 0u);
    EXPECT_EQ(GetTempSize(), 0u);
    EXPECT_EQ(GetFalseDir(), "");
    EXPECT_EQ(GetDriveParameters("/home/user/a.grd"), 0u);
    std::string folder = "kept?";
    EXPECT_FALSE(GetLastBackupDir(folder));
}

TEST_F(SettingsTest, TheFirstTimeWizardIsOffWhenEitherHiveSaysSo) {
    // Storing 1 in either hive turns the wizard off; storing 0 again turns it back on.
    for (const Hive hive : {Hive::LocalMachine, Hive::CurrentUser}) {
        StoreDword(hive, kMainKey, "RunFirstTimeWizard", 1);
        EXPECT_FALSE(GetRunFirstTimeWizard()) << int(hive);
        StoreDword(hive, kMainKey, "RunFirstTimeWizard", 0);
        EXPECT_TRUE(GetRunFirstTimeWizard()) << int(hive);
    }
    EXPECT_EQ(SetRunFirstTimeWizard(1), 0u);
    // SetRunFirstTimeWizard wrote the machine hive here, where the caller may write it.
    EXPECT_EQ(Stored(Hive::LocalMachine, kMainKey, "RunFirstTimeWizard"), 1u)
        << "the machine value, where the caller may write it";
}

TEST_F(SettingsTest, StoredValuesAreTransformedOnReading) {
    // The cases show the mappings. Timeout is capped at 999. RedBtnTime reads stored minus one: 0
    // gives the default 60, 10000 gives 9999 and 10001 gives 60. TrayIcon and Automount read off
    // for any non-zero value. Startup is inverted. CVNewInterface is on for any non-zero value.
    // DontSaveBrowseHistory is returned unchanged.
    struct Case {
        const char* name;
        uint32_t stored;
        std::function<uint32_t()> read;
        uint32_t expected;
    } cases[] = {
        {"Timeout", 5000, GetTimeout, 999},
        {"Timeout", 999, GetTimeout, 999},
        {"Timeout", 0xFFFFFFFF, GetTimeout, 999},
        {"Timeout", 12, GetTimeout, 12},
        {"RedBtnTime", 0, GetRedBtnTime, 60},
        {"RedBtnTime", 1, GetRedBtnTime, 0},
        {"RedBtnTime", 31, GetRedBtnTime, 30},
        {"RedBtnTime", 10000, GetRedBtnTime, 9999},
        {"RedBtnTime", 10001, GetRedBtnTime, 60},
        {"TrayIcon", 1, GetTrayIcon, false},
        {"TrayIcon", 0, GetTrayIcon, true},
        {"Automount", 7, GetAutomount, false},
        {"Startup", 0, GetStartup, true},  // a stored 0 is on
        {"Startup", 1, GetStartup, false},
        {"CVNewInterface", 0, GetCVNewInterface, false},
        {"CVNewInterface", 2, GetCVNewInterface, true},
        {"FalseDestroy", 3, GetFalseDestroy, true},
        {"DontSaveBrowseHistory", 7, GetDontSaveBrowseHistory, 7},
    };
    for (const Case& c : cases) {
        StoreMachine(c.name, c.stored);
        EXPECT_EQ(c.read(), c.expected) << c.name << " = " << c.stored;
    }
}

TEST_F(SettingsTest, SettersStoreWhatTheReadersHonour) {
    // The setters invert the getters' mapping. RedBtnTime stores its argument plus one, capped at
    // 10000, so 0xFFFFFFFF stores 10000 without wrapping. Startup stores 0 for on.
    struct Case {
        std::function<uint32_t()> set;
        const char* name;
        uint32_t stored;
    } cases[] = {
        {[] { return SetRedBtnTime(0); }, "RedBtnTime", 1},
        {[] { return SetRedBtnTime(30); }, "RedBtnTime", 31},
        {[] { return SetRedBtnTime(600000); }, "RedBtnTime", 10000},
        {[] { return SetRedBtnTime(0xFFFFFFFF); }, "RedBtnTime", 10000},
        {[] { return SetStartup(true); }, "Startup", 0},
        {[] { return SetStartup(false); }, "Startup", 1},
        {[] { return SetDismountRun(0x101); }, "DismountRun", 1},
        {[] { return SetFalseMount(true); }, "FalseMount", 1},
        {[] { return SetTimeout(5000); }, "Timeout", 5000},
        {[] { return SetCVNewInterface(true); }, "CVNewInterface", 1},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.set(), 0u) << c.name;
        EXPECT_EQ(Stored(Hive::LocalMachine, kMainKey, c.name), c.stored) << c.name;
    }
    // The stored 10000 from the last RedBtnTime case reads back as 9999.
    EXPECT_EQ(GetRedBtnTime(), 9999u);
    // SetLockScreen returns false on success and true on failure.
    EXPECT_FALSE(SetLockScreen(true));  // false: the write succeeded
    EXPECT_TRUE(GetLockScreen());
    EXPECT_EQ(SetClearPageFileAtShutdown(0x1FF), 0u);
    // 0x1FF is stored as 0xFF.
    EXPECT_EQ(Stored(Hive::LocalMachine, kMemoryManagement, "ClearPageFileAtShutdown"), 0xFFu);
    EXPECT_EQ(SetTempOldDisk(0x100), 0u);
    // 0x100 reads back as off, so only its low byte counts.
    EXPECT_FALSE(GetTempOldDisk());
    EXPECT_EQ(SetDisableAutomount(true), 0u);
    EXPECT_FALSE(GetAutomountEnabled());
    EXPECT_EQ(SetTemp(true), 0u);
    // Temp is kept in the user's hive.
    EXPECT_EQ(Stored(Hive::CurrentUser, kMainKey, "Temp"), 1u);
    EXPECT_EQ(SetTemp(false), 0u);
    EXPECT_FALSE(GetTemp());
}

// "AdminPriveleges" and "DismountUnavailableImages" switch on by being text
// values, whatever the text; "CVNewInterface" tells a stored 0 from none.
TEST_F(SettingsTest, SwitchesThatCountByPresence) {
    EXPECT_FALSE(GetAdminPriveleges());
    EXPECT_FALSE(GetDismountUnavailableImages());
    EXPECT_FALSE(HasCVNewInterface());
    // A text value holding only a NUL already switches AdminPriveleges on.
    Store(Hive::LocalMachine, kMainKey, "AdminPriveleges", reg::kSz, {0});
    StoreMachine("DismountUnavailableImages", 1);
    StoreMachine("CVNewInterface", 0);
    EXPECT_TRUE(GetAdminPriveleges());
    EXPECT_FALSE(GetDismountUnavailableImages()) << "a number is no text";
    EXPECT_TRUE(HasCVNewInterface());
    // A stored 0 counts as present for HasCVNewInterface, yet reads as off.
    EXPECT_FALSE(GetCVNewInterface());
    Store(Hive::LocalMachine, kMainKey, "DismountUnavailableImages", reg::kSz, Bytes(std::string("yes\0", 4)));
    EXPECT_TRUE(GetDismountUnavailableImages());
}

TEST_F(SettingsTest, FolderRedirectionBitsWrapAt32) {
    // The folder number is taken modulo 32, so 33 sets bit 1 (value 2), the same bit as folder 1.
    ASSERT_EQ(SetFolderRedirected(33, true), 0u);
    EXPECT_EQ(Stored(Hive::CurrentUser, kMainKey, "RedirectedFolders"), 2u);
    EXPECT_TRUE(IsFolderRedirected(1));
    EXPECT_TRUE(IsFolderRedirected(33));
    ASSERT_EQ(SetFolderRedirected(4, true), 0u);
    // Setting folder 4 gives 0x12; clearing folder 1 then leaves 0x10.
    ASSERT_EQ(SetFolderRedirected(1, false), 0u);
    EXPECT_EQ(Stored(Hive::CurrentUser, kMainKey, "RedirectedFolders"), 0x10u);
}

// A value of another type or size is no value: the default shows.
TEST_F(SettingsTest, ValuesOfTheWrongFormReadAsMissing) {
    Store(Hive::LocalMachine, kMainKey, "Timeout", reg::kSz, Bytes(std::string("5\0", 2)));
    // A DWORD of three bytes is the wrong size, so RedBtn reads as its default.
    Store(Hive::LocalMachine, kMainKey, "RedBtn", reg::kDword, {1, 0, 0});
    Store(Hive::LocalMachine, kMainKey, "CVNewInterface", reg::kBinary, {0, 0, 0, 0});
    Store(Hive::LocalMachine, kMainKey, "Startup", reg::kQword, std::vector<uint8_t>(8, 0));
    StoreMachine("FalseDir", 7);
    EXPECT_EQ(GetTimeout(), 0u);
    EXPECT_FALSE(GetRedBtn());
    // A binary-typed CVNewInterface counts as missing, so the default true shows, not the stored
    // 0.
    EXPECT_TRUE(GetCVNewInterface());
    // A QWORD Startup counts as missing, which reads off, whereas a stored DWORD 0 would read on.
    EXPECT_FALSE(GetStartup());
    EXPECT_EQ(GetFalseDir(), "");
}

TEST_F(SettingsTest, StringsRoundTripAndAnUnterminatedOneKeepsItsBytes) {
    ASSERT_EQ(SetFalseDir("/srv/decoys"), 0u);
    EXPECT_EQ(GetFalseDir(), "/srv/decoys");
    ASSERT_EQ(SetTempFileName("/home/u/cvscratch.grd"), 0u);
    EXPECT_EQ(GetTempFileName(), "/home/u/cvscratch.grd");
    // The bytes are stored with no terminator, and GetTempDriveFolder returns them in full.
    Store(Hive::CurrentUser, kMainKey, "TempDriveFolder", reg::kSz, Bytes("/mnt/t"));
    EXPECT_EQ(GetTempDriveFolder(), "/mnt/t");
    // A string with an embedded NUL is refused rather than silently cut.
    EXPECT_EQ(SetFalseDir(std::string("a\0b", 3)), win32::kInvalidParameter);
}

TEST_F(SettingsTest, LastBackupDirEndsInASlash) {
    std::string folder;
    // A missing trailing slash is added when the folder is read back, and an existing one is not
    // doubled.
    ASSERT_EQ(SetLastBackupDir("/backups"), 0u);
    ASSERT_TRUE(GetLastBackupDir(folder));
    EXPECT_EQ(folder, "/backups/");
    ASSERT_EQ(SetLastBackupDir("/backups/"), 0u);
    ASSERT_TRUE(GetLastBackupDir(folder));
    EXPECT_EQ(folder, "/backups/");
    // An unterminated value and a value holding only a NUL both fail to read.
    for (const std::vector<uint8_t>& bad : {Bytes("/unterminated"), std::vector<uint8_t>{0}}) {
        Store(Hive::LocalMachine, kMainKey, "LastBackupDir", reg::kSz, bad);
        EXPECT_FALSE(GetLastBackupDir(folder));
    }
    // An expandable string type is refused even though its text is valid.
    Store(Hive::LocalMachine, kMainKey, "LastBackupDir", reg::kExpandSz, Bytes(std::string("/b\0", 3)));
    EXPECT_FALSE(GetLastBackupDir(folder));
}

TEST_F(SettingsTest, DrivesAreRememberedPerImage) {
    ASSERT_EQ(SetDriveParameters("/home/u/a.grd", 'X'), 0u);
    EXPECT_EQ(GetDriveParameters("/home/u/a.grd"), uint32_t('X'));
    // An image with no stored drive reads as 0.
    EXPECT_EQ(GetDriveParameters("/home/u/b.grd"), 0u);
}

TEST_F(SettingsTest, RegistryLayerHoldsReadsAndDeletesKeys) {
    CRegistryKey key;
    // Opening without create fails on a missing key and leaves the object closed.
    EXPECT_EQ(key.Open(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", false), win32::kFileNotFound);
    EXPECT_FALSE(key.IsOpen());
    ASSERT_EQ(key.Open(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", true), 0u);
    ASSERT_TRUE(key.IsOpen());
    // Name gives only the last component of the key path.
    EXPECT_EQ(key.key().Name(), "Sub");
    key.Close();
    EXPECT_FALSE(key.IsOpen());

    Store(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", "Blob", reg::kBinary, {1, 2});
    uint32_t type = 0;
    EXPECT_EQ(ReadRegistryBinary(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", "Blob", &type),
              (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(type, uint32_t(reg::kBinary));
    EXPECT_EQ(DeleteRegistryValue(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", "Blob"), 0u);
    EXPECT_TRUE(ReadRegistryBinary(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", "Blob").empty());
    // Deleting the parent key removes Sub with it, so the reopen below fails again.
    EXPECT_EQ(DeleteRegistryKey(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test"), 0u);
    EXPECT_EQ(key.Open(Hive::CurrentUser, "SOFTWARE\\Orvanta\\Test\\Sub", false), win32::kFileNotFound);
}

// A damaged hive is reported and never rewritten: every option reads as its
// default, and a setter changes nothing.
TEST_F(SettingsTest, AnUnparsableHiveIsNeverRewritten) {
    StoreMachine("Timeout", 5);
    const auto hive = reg::detail::HivePath(Hive::LocalMachine);
    WriteFile(hive, "not a hive\n");
    // The stored 5 went with the overwritten hive, so the default 0 shows.
    EXPECT_EQ(GetTimeout(), 0u);
    EXPECT_EQ(SetTimeout(7), win32::kBadDb);
    // The file still holds the damaged text, proving the failed setter did not replace it.
    EXPECT_EQ(ReadFile(hive), "not a hive\n");
}

}  // namespace
}  // namespace cv::volume

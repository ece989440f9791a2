// The registry bookkeeping of folder redirection: saved paths, the values
// written and restored, their types, and the cache value's composition.
#include <gtest/gtest.h>

#include <string>

#include "cvscratch/redirect/redirect_steps.h"
#include "cvscratch/redirect/saved_paths.h"
#include "cvscratch/redirect/tests/redirect_fixture.h"

namespace cv::scratch::testing {
namespace {

using RedirectValuesTest = RedirectTest;

// With no saved path a restore leaves every value as the user set it and publishes nothing.
TEST_F(RedirectValuesTest, RestoringWithNothingSavedChangesNoValue) {
    SetValue(kShellFoldersKey, "Cookies", "/somewhere/cookies");
    SetValue(kEnvironmentKey, "TMP", "/var/tmp/mine");
    RestoreAll();
    EXPECT_EQ(Value(kShellFoldersKey, "Cookies"), "/somewhere/cookies");
    EXPECT_EQ(Value(kEnvironmentKey, "TMP"), "/var/tmp/mine");
    EXPECT_EQ(Value(kUserShellFoldersKey, "Cookies"), "");
    EXPECT_TRUE(published_.empty());
}

// Both shell keys get the target, and the restore writes the saved Shell Folders value to both,
// replacing the User Shell Folders value "/other/cookies" with "/old/cookies".
TEST_F(RedirectValuesTest, RedirectThenRestoreReturnsEveryValueOfTheFolder) {
    SetValue(kShellFoldersKey, "Cookies", "/old/cookies");
    SetValue(kUserShellFoldersKey, "Cookies", "/other/cookies");
    ChangeCookies(Target(2).c_str(), true);
    EXPECT_EQ(OldPath(2), "/old/cookies");
    EXPECT_EQ(Value(kShellFoldersKey, "Cookies"), Target(2));
    EXPECT_EQ(Value(kUserShellFoldersKey, "Cookies"), Target(2));
    ChangeCookies(nullptr, false);
    EXPECT_EQ(Value(kShellFoldersKey, "Cookies"), "/old/cookies");
    EXPECT_EQ(Value(kUserShellFoldersKey, "Cookies"), "/old/cookies");
    EXPECT_EQ(OldPath(2), "");
    // Cookies have no place on this system, so only values change and the log says so.
    EXPECT_NE(Log().find("Folder <Cookies> has no counterpart here"), std::string::npos);
}

// Only TMP is saved; TEMP's own "/elsewhere" is lost and comes back as the saved TMP.
TEST_F(RedirectValuesTest, TempAndTmpAreBothRestoredFromTheSavedTmp) {
    SetValue(kEnvironmentKey, "TMP", "/var/tmp/mine");
    SetValue(kEnvironmentKey, "TEMP", "/elsewhere");
    ChangeTemp(Target(0).c_str(), true);
    EXPECT_EQ(Value(kEnvironmentKey, "TEMP"), Target(0));
    EXPECT_EQ(Value(kEnvironmentKey, "TMP"), Target(0));
    ChangeTemp(nullptr, false);
    EXPECT_EQ(Value(kEnvironmentKey, "TEMP"), "/var/tmp/mine");
    EXPECT_EQ(Value(kEnvironmentKey, "TMP"), "/var/tmp/mine");
    // One publication per call: enable hands out the target, disable the saved TMP for all three
    // names.
    ASSERT_EQ(published_.size(), 2u);
    const EnvironmentAssignments expected{
        {"TMPDIR", "/var/tmp/mine"}, {"TMP", "/var/tmp/mine"}, {"TEMP", "/var/tmp/mine"}};
    EXPECT_EQ(published_[1], expected);
    EXPECT_EQ(published_[0][0], (std::pair<std::string, std::string>{"TMPDIR", Target(0)}));
}

// A value this system never wrote is saved as the place it stands for.
TEST_F(RedirectValuesTest, MissingValuesAreSavedAsThePlacesTheyStandFor) {
    RedirectAll();
    EXPECT_EQ(OldPath(0), (root() / "tmp").string());
    EXPECT_EQ(OldPath(1), cache().string());
    EXPECT_EQ(OldPath(2), (home() / "Cookies").string());
    EXPECT_EQ(OldPath(3), (home() / "Favorites").string());
    EXPECT_EQ(OldPath(4), recent().string());
    RestoreAll();
    // The restore writes the defaults as values, and the saved paths are cleared afterwards.
    EXPECT_EQ(Value(kEnvironmentKey, "TMP"), (root() / "tmp").string());
    EXPECT_EQ(Value(kShellFoldersKey, "Cache"), cache().string());
    for (int i = 0; i < kFolderCount; ++i) EXPECT_EQ(OldPath(i), "") << i;
}

// The target has no "%" and is written as REG_SZ; the saved "%HOME%/Favorites" returns as
// REG_EXPAND_SZ in both keys.
TEST_F(RedirectValuesTest, APercentPathIsWrittenBackExpandable) {
    SetValue(kShellFoldersKey, "Favorites", "%HOME%/Favorites");
    ChangeFavorites(Target(3).c_str(), true);
    EXPECT_EQ(ValueType(kShellFoldersKey, "Favorites"), reg::kSz);
    ChangeFavorites(nullptr, false);
    EXPECT_EQ(Value(kShellFoldersKey, "Favorites"), "%HOME%/Favorites");
    EXPECT_EQ(ValueType(kShellFoldersKey, "Favorites"), reg::kExpandSz);
    EXPECT_EQ(ValueType(kUserShellFoldersKey, "Favorites"), reg::kExpandSz);
}

// The second enable finds OldPath4 set and keeps it, while the value moves to the new target.
TEST_F(RedirectValuesTest, EnablingTwiceKeepsTheFirstSavedPath) {
    SetValue(kShellFoldersKey, "Recent", "/first/recent");
    ChangeRecent(Target(4).c_str(), true);
    ChangeRecent((disk() / "again").c_str(), true);
    EXPECT_EQ(OldPath(4), "/first/recent");
    EXPECT_EQ(Value(kShellFoldersKey, "Recent"), (disk() / "again").string());
}

TEST_F(RedirectValuesTest, TheCacheValueKeepsWhatFollowedItsMarker) {
    struct Case {
        std::string current;
        std::string base;
        std::string expected;
    };
    const std::string marker = "Temporary Internet Files";
    // Covers a marker with a tail, a marker at the end of the base, an empty current value and a
    // lower-case marker that does not match.
    const Case cases[] = {
        {"/old/" + marker + "/Content.IE5", "/T/" + marker, "/T/" + marker + "/Content.IE5"},
        {"/old/cache", "/T/" + marker, "/T/" + marker},
        {"", "/T/base", "/T/base"},
        {"/old/temporary internet files/x", "/T/base", "/T/base"},  // the marker is case-sensitive
    };
    for (const Case& c : cases) {
        SetValue(kShellFoldersKey, "Cache", c.current);
        SetInetCachePath(kShellFoldersKey, "Cache", c.base);
        EXPECT_EQ(Value(kShellFoldersKey, "Cache"), c.expected) << c.current;
    }
}

TEST_F(RedirectValuesTest, TheCacheValueIsReadWithinItsBufferAndNeverOverflows) {
    const std::string marker = "Temporary Internet Files";
    // 520 bytes without a NUL, the marker lying past them: not seen.
    const std::string longValue = std::string(520, 'a') + marker + "/tail";
    volume::WriteRegistryValue(reg::Hive::CurrentUser, kShellFoldersKey, "Cache", reg::kSz, longValue.data(),
                               longValue.size());
    SetInetCachePath(kShellFoldersKey, "Cache", "/T/base");
    EXPECT_EQ(Value(kShellFoldersKey, "Cache"), "/T/base");

    // A composition of 520 bytes or more is not written at all.
    SetValue(kShellFoldersKey, "Cache", "/x/" + marker + std::string(300, 'b'));
    SetInetCachePath(kShellFoldersKey, "Cache", "/" + std::string(240, 'c'));
    EXPECT_EQ(Value(kShellFoldersKey, "Cache"), "/x/" + marker + std::string(300, 'b'));
    // 519 bytes fit with their NUL.
    SetInetCachePath(kShellFoldersKey, "Cache", "/" + std::string(518 - 300, 'c'));
    EXPECT_EQ(Value(kShellFoldersKey, "Cache").size(), 519u);
}

// Bad saved values: a mistyped one counts as nothing saved, an
// unterminated one ends with its data.
TEST_F(RedirectValuesTest, SavedPathsOfAnotherTypeOrUnterminatedAreReadSafely) {
    // A DWORD (type 4) as OldPath2 counts as nothing saved, so the restore leaves Cookies alone
    // and logs the type.
    volume::WriteRegistryDword(reg::Hive::CurrentUser, volume::kMainKey, "OldPath2", 7);
    SetValue(kShellFoldersKey, "Cookies", "/now/cookies");
    ChangeCookies(nullptr, false);
    EXPECT_EQ(Value(kShellFoldersKey, "Cookies"), "/now/cookies");
    EXPECT_NE(Log().find("RegGetOldPath: index:2, value of type 4 is not a path"), std::string::npos);

    const std::string bare = "/kept/favorites";
    // Written without a NUL: the read ends with the data, and the restore writes exactly those
    // bytes.
    volume::WriteRegistryValue(reg::Hive::CurrentUser, volume::kMainKey, "OldPath3", reg::kSz, bare.data(),
                               bare.size());
    EXPECT_EQ(RegGetOldPath(3), bare);
    ChangeFavorites(nullptr, false);
    EXPECT_EQ(Value(kShellFoldersKey, "Favorites"), bare);
}

// Only the user's hive is written: no machine-wide or default-profile copy.
TEST_F(RedirectValuesTest, NoMachineValueIsWritten) {
    RedirectAll();
    RestoreAll();
    // A full redirect and restore leaves no machine-wide hive file under the state root.
    EXPECT_FALSE(fs::exists(root() / "var/lib/cryvane/machine.reg"));
}

}  // namespace
}  // namespace cv::scratch::testing

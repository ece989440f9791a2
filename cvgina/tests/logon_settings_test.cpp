// The logon options as the module reads them, and what it answers PAM for
// each outcome of a token attempt.
#include <gtest/gtest.h>
#include <security/pam_modules.h>

#include <filesystem>
#include <fstream>

#include "cvgina/gina_switch.h"
#include "cvgina/logon_decision.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/base/state_root.h"
#include "platform/registry/registry.h"
#include "tests/support/scoped_state_root.h"

using namespace cv::logon;

namespace {

cv::reg::Key LogonKey() {
    cv::reg::Key key;
    // Creating the key succeeds with code 0, and the value writes below depend on it.
    EXPECT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Gatemere\\Logon", key), 0u);
    return key;
}

}  // namespace

TEST(LogonSettings, MissingKeyGivesDefaults) {
    cv::test::ScopedStateRoot root;
    CNonCryptedLogger log;
    // Enabled, RequireKeyLogon, RequireKeyUnlock, NoEditLogon, Autolock.
    const LogonSettings defaults{0, 0, 0, 1, 0};
    EXPECT_EQ(ReadSettings(log), defaults);
}

TEST(LogonSettings, TakesOnlyFourByteValues) {
    cv::test::ScopedStateRoot root;
    const cv::reg::Key key = LogonKey();
    ASSERT_EQ(key.SetDword("Enabled", 1), 0u);
    ASSERT_EQ(key.SetDword("requirekeylogon", 7), 0u);  // names compare without case
    // A string-typed value keeps the default even though its text is "1".
    ASSERT_EQ(key.SetString("RequireKeyUnlock", "1"), 0u);
    const uint8_t shortValue[2] = {1, 0};
    // A DWORD-typed value of only two bytes keeps the default.
    ASSERT_EQ(key.SetValue("NoEditLogon", cv::reg::kDword, shortValue, sizeof shortValue), 0u);
    CNonCryptedLogger log;
    const LogonSettings settings = ReadSettings(log);
    EXPECT_EQ(settings.Enabled, 1u);
    EXPECT_EQ(settings.RequireKeyLogon, 7u);
    EXPECT_EQ(settings.RequireKeyUnlock, 0u) << "a string keeps the default";
    EXPECT_EQ(settings.NoEditLogon, 1u) << "two bytes keep the default";
}

TEST(LogonSettings, DamagedHiveGivesDefaults) {
    cv::test::ScopedStateRoot root;
    LogonKey().SetDword("Enabled", 1);
    const auto hive = cv::StatePath("var/lib/cryvane/machine.reg");
    ASSERT_TRUE(std::filesystem::exists(hive));
    // Overwriting the hive file makes the read fail with an error other than not-found, so even
    // the Enabled written above is lost.
    std::ofstream(hive, std::ios::trunc) << "not a hive\n";
    CNonCryptedLogger log;
    EXPECT_EQ(ReadSettings(log), LogonSettings{});
}

TEST(LogonSettings, WritesWhatItReads) {
    cv::test::ScopedStateRoot root;
    // The values differ from the defaults, so a round trip that dropped any field would fail.
    const LogonSettings written{1, 1, 0, 0, 1};
    ASSERT_EQ(WriteSettings(written), 0u);
    CNonCryptedLogger log;
    EXPECT_EQ(ReadSettings(log), written);
}

TEST(LogonDecision, GateFollowsEnabledAndTheSwitch) {
    const struct {
        uint32_t enabled;
        bool registered;
        Gate gate;
    } cases[] = {{0, true, Gate::Disabled},
                 {0, false, Gate::Disabled},
                 {1, false, Gate::ForeignGina},
                 {1, true, Gate::Act},
                 {5, true, Gate::Act}};
    for (const auto& c : cases) {
        LogonSettings settings;
        settings.Enabled = c.enabled;
        EXPECT_EQ(CheckGate(settings, c.registered), c.gate) << c.enabled << " " << c.registered;
    }
}

// A failed token attempt gives PAM_AUTH_ERR only when the option for that request type is set;
// otherwise PAM_IGNORE lets the other modules decide. The option for the other request type has no
// effect. On unlock, OtherUser is refused even with both options off.
TEST(LogonDecision, ResultFollowsTheRequireOptions) {
    const struct {
        LogonRequest request;
        uint32_t requireLogon;
        uint32_t requireUnlock;
        KeyResult result;
        int pam;
    } cases[] = {
        {LogonRequest::Logon, 0, 0, KeyResult::Success, PAM_SUCCESS},
        {LogonRequest::Logon, 0, 1, KeyResult::Failed, PAM_IGNORE},
        {LogonRequest::Logon, 1, 0, KeyResult::Failed, PAM_AUTH_ERR},
        {LogonRequest::Unlock, 1, 0, KeyResult::Failed, PAM_IGNORE},
        {LogonRequest::Unlock, 0, 1, KeyResult::Failed, PAM_AUTH_ERR},
        {LogonRequest::Unlock, 0, 0, KeyResult::OtherUser, PAM_AUTH_ERR},
        {LogonRequest::Unlock, 0, 0, KeyResult::Success, PAM_SUCCESS},
    };
    for (const auto& c : cases) {
        LogonSettings settings;
        settings.Enabled = 1;
        settings.RequireKeyLogon = c.requireLogon;
        settings.RequireKeyUnlock = c.requireUnlock;
        EXPECT_EQ(PamResultFor(c.request, settings, c.result), c.pam)
            << static_cast<int>(c.request) << c.requireLogon << c.requireUnlock << static_cast<int>(c.result);
    }
}

TEST(GinaSwitch, NamesTheModuleOfItsFolder) {
    cv::test::ScopedStateRoot root;
    std::string path;
    // Before the value exists, the read returns 2, Win32's file-not-found code.
    EXPECT_EQ(ReadGinaDll(path), 2u);
    cv::reg::Key winlogon;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kWinlogonKey, winlogon), 0u);
    ASSERT_EQ(winlogon.SetString(kGinaValue, "/opt/cryvane/gina.so"), 0u);
    ASSERT_EQ(ReadGinaDll(path), 0u);
    EXPECT_EQ(path, "/opt/cryvane/gina.so");
    // Paths are compared after normalisation, so ".." components do not matter. A relative or
    // empty path never matches.
    EXPECT_TRUE(SameModulePath("/opt/cryvane/gina.so", "/opt/cryvane/../cryvane/gina.so"));
    EXPECT_FALSE(SameModulePath("/opt/cryvane/gina.so", "/opt/other/gina.so"));
    EXPECT_FALSE(SameModulePath("gina.so", "gina.so")) << "a relative name names no folder";
    EXPECT_FALSE(SameModulePath("", "/opt/cryvane/gina.so"));
}

// The enrolment tool without its window: its command line, switching the
// logon module on and off by the token logon alone, the
// Ctrl-Alt-Del policy value, a user who may not write the machine hive, and
// one instance per user.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "cvenroll/enroll_command.h"
#include "cvenroll/gina_registration.h"
#include "cvenroll/single_instance.h"
#include "cvgina/gina_switch.h"
#include "cvgina/logon_settings.h"
#include "cvgina/noncrypted_logger.h"
#include "platform/registry/registry.h"
#include "tests/support/as_user.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "volume/helpers/autorun.h"
#include "volume/settings/settings_store.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;
using cv::enroll::EnrollCommand;
using cv::enroll::GinaRegistration;

// The distribution folder: every GinaRegistration in these tests is built on it, and its "gina.so"
// is the module that counts as the tool's own.
const std::filesystem::path kFolder = cv::testing::DistDir();

// Returns an empty string whenever ReadGinaDll reports nonzero, so "no module registered" compares
// equal to "" in the expectations below.
std::string GinaDll() {
    std::string path;
    return cv::logon::ReadGinaDll(path) == 0 ? path : "";
}

// Creates the Winlogon key in the machine hive if it is missing, then writes the module path. A
// failing ASSERT here ends only this helper and not the calling test, which then goes on with
// whatever was written.
void SetGinaDll(const std::string& path) {
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, cv::logon::kWinlogonKey, key), 0u);
    ASSERT_EQ(key.SetString(cv::logon::kGinaValue, path), 0u);
}

// The table shows the accepted forms. The keyword may be in any case and may have one leading '/'
// or '-'. "//install" and "/installer" fall back to Window, and so does a bare program name.
TEST(EnrollCommand, TakesInstallAndUninstallInAnyForm) {
    const struct {
        std::vector<const char*> arguments;
        EnrollCommand command;
    } cases[] = {
        {{"Gatemere"}, EnrollCommand::Window},
        {{"Gatemere", "INSTALL"}, EnrollCommand::Install},
        {{"Gatemere", "/install"}, EnrollCommand::Install},
        {{"Gatemere", "-Install"}, EnrollCommand::Install},
        {{"Gatemere", "uninstall"}, EnrollCommand::Uninstall},
        {{"Gatemere", "/UNINSTALL"}, EnrollCommand::Uninstall},
        {{"Gatemere", "//install"}, EnrollCommand::Window},
        {{"Gatemere", "/installer"}, EnrollCommand::Window},
    };
    for (const auto& c : cases) {
        // The streamed text names the argument of a failing case, or is empty for the bare program
        // name.
        EXPECT_EQ(cv::enroll::ParseEnrollCommand(static_cast<int>(c.arguments.size()), c.arguments.data()), c.command)
            << (c.arguments.size() > 1 ? c.arguments[1] : "");
    }
}

// Install registers the tool's own module only when the token logon is enabled. With logon off it
// removes the tool's own module, whatever the temporary disk says, and it replaces a foreign one.
// Uninstall clears only the tool's own module. A box appears only when Install newly registers it.
TEST(GinaRegistration, InstallAndUninstallFollowTheTokenLogonAlone) {
    const std::string own = (kFolder / "gina.so").string();
    // `temp` is the caller's own temporary disk: it comes with each user's
    // own session-start entry, so neither it nor the module is the other's.
    const struct {
        const char* name;
        bool temp;
        bool logon;
        std::string registeredBefore;
        EnrollCommand command;
        std::string registeredAfter;
        std::vector<std::string> boxes;
    } cases[] = {
        {"INSTALL with only the temporary disk on", true, false, "", EnrollCommand::Install, "", {}},
        {"INSTALL for the logon", false, true, "", EnrollCommand::Install, own, {"MSG_LOGONENABLED"}},
        {"INSTALL with nothing wanted", false, false, own, EnrollCommand::Install, "", {}},
        {"INSTALL with only the temporary disk on, module on", true, false, own, EnrollCommand::Install, "", {}},
        {"INSTALL over another module",
         false,
         true,
         "/other/gina.so",
         EnrollCommand::Install,
         own,
         {"MSG_LOGONENABLED"}},
        {"INSTALL when already on", true, true, own, EnrollCommand::Install, own, {}},
        {"UNINSTALL of another module", true, true, "/other/gina.so", EnrollCommand::Uninstall, "/other/gina.so", {}},
        {"UNINSTALL", true, true, own, EnrollCommand::Uninstall, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The state root, box recorder and logger are built inside the loop, so each case starts
        // from its own.
        cv::test::ScopedStateRoot root;
        cv::volume::testing::RecordingBoxes boxes;
        CNonCryptedLogger log(CNonCryptedLogger::Build::Enroll);
        cv::volume::SetTemp(c.temp);
        cv::logon::LogonSettings settings;
        settings.Enabled = c.logon ? 1 : 0;
        ASSERT_EQ(cv::logon::WriteSettings(settings), 0u);
        // An empty registeredBefore writes nothing, so that case starts with no module value at
        // all.
        if (!c.registeredBefore.empty()) SetGinaDll(c.registeredBefore);
        const GinaRegistration registration(log, kFolder);
        // Install goes through TestGina, which decides from the stored settings. Uninstall
        // disables directly with both arguments false.
        if (c.command == EnrollCommand::Install) {
            registration.TestGina();
        } else {
            registration.SetGinaEnabled(false, false);
        }
        EXPECT_EQ(GinaDll(), c.registeredAfter);
        // This is checked after every case, whichever command ran.
        EXPECT_FALSE(fs::exists(cv::volume::AutorunEntryPath(cv::reg::Hive::LocalMachine, "cvscratch")))
            << "nothing starts the temporary disk for every user";
        EXPECT_EQ(boxes.Texts(), c.boxes);
    }
}

TEST(GinaRegistration, AsksBeforeRequiringCtrlAltDel) {
    const struct {
        bool valueSet;
        uint32_t value;
        int answer;
        uint32_t after;
        size_t questions;
    } cases[] = {
        {false, 0, 0, 0, 0},                  // missing: 0 without asking
        {true, 1, cv::volume::kIdNo, 1, 1},   // No keeps 1
        {true, 1, cv::volume::kIdYes, 0, 1},  // Yes requires it
        {true, 5, 0, 5, 0},                   // any other value is left alone
    };
    for (const auto& c : cases) {
        cv::test::ScopedStateRoot root;
        cv::volume::testing::RecordingBoxes boxes;
        // An answer of 0 scripts no reply. The cases that use 0 also expect no question to be
        // asked.
        if (c.answer != 0) boxes.Answer(c.answer);
        cv::reg::Key policy;
        ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, cv::enroll::kPolicyKey, policy), 0u);
        if (c.valueSet) {
            ASSERT_EQ(policy.SetDword("disablecad", c.value), 0u);
        }
        CNonCryptedLogger log(CNonCryptedLogger::Build::Enroll);
        GinaRegistration(log, kFolder).SetCadPolicy();
        // The 99 is a sentinel: if GetDword leaves the value unwritten, the comparison with every
        // expected value still fails.
        uint32_t after = 99;
        EXPECT_EQ(policy.GetDword("disablecad", after), 0u);
        EXPECT_EQ(after, c.after) << c.value;
        EXPECT_EQ(boxes.shown.size(), c.questions) << c.value;
    }
}

TEST(GinaRegistration, AUserWhoMayNotWriteTheMachineHiveIsTold) {
    // Root is needed both to make a root-owned hive and to switch to another user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run part of the test as another user";
    cv::test::ScopedStateRoot root;
    ::chmod(root.path().c_str(), 0755);
    cv::logon::LogonSettings settings;
    ASSERT_EQ(cv::logon::WriteSettings(settings), 0u);  // the hive exists, root's
    // The lambda's return carries the verdict: 0 only when enabling failed and the single box
    // shown was MSG_REGWRITEFAILED.
    const int result = cvdrv::testing::AsUser(cvdrv::testing::kNobody, [] {
        cv::volume::testing::RecordingBoxes boxes;
        CNonCryptedLogger log(CNonCryptedLogger::Build::Enroll);
        const bool enabled = GinaRegistration(log, kFolder).SetGinaEnabled(true, true);
        return !enabled && boxes.Texts() == std::vector<std::string>{"MSG_REGWRITEFAILED"} ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
    // Back under the test's own identity, nothing may have been registered.
    EXPECT_EQ(GinaDll(), "");
}

// The first claim is held in first while the second is attempted, so the second must come back
// null.
TEST(SingleInstance, ASecondStartEndsAtOnce) {
    cv::test::ScopedStateRoot root;
    const auto first = cv::enroll::ClaimSingleInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cv::enroll::ClaimSingleInstance(), nullptr);
}

}  // namespace

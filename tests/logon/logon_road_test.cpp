// Token logon end to end, as a user and an administrator would do it: the
// user writes their credential record with "Require PIN" to a SoftHSM2 token
// (behind the PKCS #11 plug-in and the tests' shim) through Gatemere's
// dialog; root switches logon on and runs "Gatemere INSTALL"; the user then
// logs on and unlocks with only the PIN, another user may not unlock their
// session, and pulling the token (which only the shim can do) makes Autolock
// lock it through a stand-in login manager on a private system bus. No log
// holds the password or PIN. Over SoftHSM2's own module, which lists its free
// slot's blank token too, the record is written and logs on the same way,
// and a second token leaves only the password.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "cvgina/gina_switch.h"
#include "cvhub/testing/event_loop.h"
#include "cvhub/testing/fake_login_manager.h"
#include "platform/registry/registry.h"
#include "rtlib/logger.h"
#include "tests/logon/logon_stack.h"
#include "tests/tokens/softhsm_tokens.h"
#include "tests/support/build_paths.h"

extern char** environ;

namespace cv::logon_test {
namespace {

namespace fs = std::filesystem;
using token_test::ShimControl;
using token_test::SoftHsm;

constexpr const char* kPassword = "s3cret";

// A program of the installation running in the background while it lives,
// as the session starts it; ended by its pid.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const fs::path& program) {
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        if (::posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~BackgroundProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

std::string FileText(const fs::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class LogonRoadTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!stack_.Ready(why) || !token_test::StartSoftHsm(stack_.root(), softhsm_, &why)) GTEST_SKIP() << why;
        if (!logind_.ready()) GTEST_SKIP() << "no private system bus (package dbus-daemon) could be started";
        shim_.emplace(stack_.root(), softhsm_->module());
        serial_ = softhsm_->CreateToken("logon", token_test::kSoPin, kTokenPin);
        ASSERT_FALSE(serial_.empty());
        stack_.UsePlugin("pkcs11.so", PluginSettings());
        stack_.install().AddBuiltToken("PkcsTokenRes.so");
        // Gatemere and the tests' stand-in for its user beside the token layer.
        const fs::path dist(cv::testing::DistDir());
        for (const fs::path& file : {dist / "Gatemere", dist / "libcvwarden.so", dist / "libcvcipher.so",
                                     fs::path(cv::testing::TestBinDir()) / "enroll_as_user"}) {
            fs::copy_file(file, stack_.folder() / file.filename());
        }
        reg::Key logging;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
        ASSERT_EQ(logging.SetString("Token_PKCS", (stack_.root() / "pkcs.log").string()), 0u);
        reg::Key gatemere;
        ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, cv::logon::kGatemereLoggingKey, gatemere), 0u);
        ASSERT_EQ(gatemere.SetString("Gatemere", GatemereLog().string()), 0u);
        // A machine where logon by token is not switched on yet.
        stack_.Settings({});
        reg::Key winlogon;
        ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, cv::logon::kWinlogonKey, winlogon), 0u);
        ASSERT_EQ(winlogon.DeleteValue(cv::logon::kGinaValue), 0u);
    }

    // The plug-in's settings: the shim in front of SoftHSM2.
    virtual std::vector<uint8_t> PluginSettings() const { return ShimControl::Settings(); }
    fs::path GatemereLog() const { return stack_.root() / "gatemere.log"; }
    // The user writes their record through Gatemere's dialog; the system takes the password.
    void WriteRecord() const {
        const PamRun written = stack_.Run("'" + (stack_.folder() / "enroll_as_user").string() + "' '" +
                                              stack_.folder().string() + "' daemon " + kPassword + " " + kTokenPin,
                                          "");
        ASSERT_TRUE(written.succeeded()) << written.output;
        EXPECT_NE(written.output.find("MSG_PASSWORDOK"), std::string::npos) << written.output;
        EXPECT_NE(written.output.find("MSG_LOGONWRITEOK"), std::string::npos) << written.output;
    }
    // Nothing secret reached a log.
    void ExpectNoSecretsLogged() const {
        for (const fs::path& file :
             {stack_.root() / "gina.log", GatemereLog(), stack_.root() / "token.log", stack_.root() / "pkcs.log"}) {
            SCOPED_TRACE(file.string());
            const std::string text = FileText(file);
            EXPECT_EQ(text.find(kPassword), std::string::npos);
            EXPECT_EQ(text.find(kTokenPin), std::string::npos);
        }
    }
    std::string Pin() const { return std::string(kTokenPin) + "\n"; }

    // Made first: the test program must not use the system bus before.
    QCoreApplication& application_ = hub::testing::CoreApplication();
    hub::testing::FakeLoginManager logind_;
    LogonStack stack_;
    std::optional<SoftHsm> softhsm_;
    std::optional<ShimControl> shim_;
    std::string serial_;
};

TEST_F(LogonRoadTest, TheUserLogsOnAndUnlocksWithThePinAndPullingTheTokenLocks) {
    WriteRecord();
    if (HasFatalFailure()) return;
    const token_test::RawObject pinRequired{token_test::BytesOf(std::string("CVFlags") + '\0'),
                                            token_test::BytesOf(std::string("W0000") + '\0'),
                                            false,
                                            true,
                                            {1, 0, 0, 0}};
    EXPECT_EQ(softhsm_->Objects(serial_), std::vector<token_test::RawObject>{pinRequired})
        << "only the flag word is readable without the PIN";

    // Not switched on yet: the PIN alone is no password.
    EXPECT_FALSE(stack_.Pamtester("cryvane-login", "daemon", Pin()).succeeded());

    // Root switches logon on, and the enrolment tool registers the module.
    cv::logon::LogonSettings settings;
    settings.Enabled = 1;
    settings.Autolock = 1;
    stack_.Settings(settings);
    // Without a display, as an installer runs it: its boxes are only logged.
    const std::string install =
        "env -u QT_QPA_PLATFORM -u DISPLAY '" + (stack_.folder() / "Gatemere").string() + "' INSTALL";
    ASSERT_EQ(std::system(install.c_str()), 0);
    std::string registered;
    ASSERT_EQ(cv::logon::ReadGinaDll(registered), 0u);
    EXPECT_TRUE(cv::logon::SameModulePath(registered, stack_.folder() / "gina.so")) << registered;

    // Logon and unlock with only the PIN; nobody may unlock daemon's session.
    const PamRun logon = stack_.Pamtester("cryvane-login", "daemon", Pin());
    EXPECT_TRUE(logon.succeeded()) << logon.output << stack_.GinaLog();
    EXPECT_NE(stack_.GinaLog().find("Authorization by key succeeded"), std::string::npos) << stack_.GinaLog();
    const PamRun unlock = stack_.Pamtester("cryvane-unlock", "daemon", Pin());
    EXPECT_TRUE(unlock.succeeded()) << unlock.output << stack_.GinaLog();
    const PamRun other = stack_.Pamtester("cryvane-unlock", "nobody", Pin() + "other\n");
    EXPECT_FALSE(other.succeeded()) << other.output;
    EXPECT_NE(other.output.find("You may not unlock this console!"), std::string::npos) << other.output;

    // Gatemere runs with Autolock stored: pulling the token locks the session.
    {
        const BackgroundProgram gatemere(stack_.folder() / "Gatemere");
        ASSERT_TRUE(gatemere.started());
        // Its watcher saw the token before it is pulled.
        ASSERT_TRUE(token_test::WaitFor([&] {
            return FileText(GatemereLog()).find("Redbutton watches the token: present") != std::string::npos;
        })) << FileText(GatemereLog());
        EXPECT_EQ(logind_.locks(), 0);
        shim_->Set({"hide " + serial_});
        EXPECT_TRUE(token_test::WaitFor([&] {
            return FileText(GatemereLog()).find("CRedButton::LockScreen(): lock=1") != std::string::npos;
        })) << FileText(GatemereLog());
    }
    EXPECT_EQ(logind_.locks(), 1);
    ExpectNoSecretsLogged();
}

// SoftHSM2's own module behind the plug-in. No other process uses the token
// folder while one of the road has the module loaded: each runs to its end.
class LogonRealModuleTest : public LogonRoadTest {
protected:
    std::vector<uint8_t> PluginSettings() const override { return softhsm_->ModuleSettings(); }
};

TEST_F(LogonRealModuleTest, TheRecordWrittenToTheOneTokenLogsOnAndASecondTokenLeavesThePassword) {
    WriteRecord();
    if (HasFatalFailure()) return;
    cv::logon::LogonSettings settings;
    settings.Enabled = 1;
    stack_.Settings(settings);
    stack_.SwitchTo(stack_.folder() / "gina.so");

    const PamRun logon = stack_.Pamtester("cryvane-login", "daemon", Pin());
    EXPECT_TRUE(logon.succeeded()) << logon.output << stack_.GinaLog();
    EXPECT_NE(stack_.GinaLog().find("Authorization by key succeeded"), std::string::npos) << stack_.GinaLog();
    const PamRun unlock = stack_.Pamtester("cryvane-unlock", "daemon", Pin());
    EXPECT_TRUE(unlock.succeeded()) << unlock.output << stack_.GinaLog();

    // Two tokens: none is chosen, and only the password logs on.
    ASSERT_FALSE(softhsm_->CreateToken("second").empty());
    fs::remove(stack_.root() / "gina.log");
    EXPECT_FALSE(stack_.Pamtester("cryvane-login", "daemon", Pin()).succeeded());
    EXPECT_NE(stack_.GinaLog().find("Failed to open token"), std::string::npos) << stack_.GinaLog();
    EXPECT_EQ(stack_.GinaLog().find("Authorization by key succeeded"), std::string::npos) << stack_.GinaLog();
    EXPECT_TRUE(stack_.Pamtester("cryvane-login", "daemon", std::string(kPassword) + "\n").succeeded());
    ExpectNoSecretsLogged();
}

}  // namespace
}  // namespace cv::logon_test

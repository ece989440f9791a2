// The logon module in a PAM stack: token logon with and without PIN, the
// options that make it step aside or insist, unlock by the session's owner
// only, and a token layer that fails, crashes or hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/logon/logon_stack.h"

namespace cv::logon_test {

namespace {

// The PIN as one input line; cases append more lines, one per prompt in the order the conversation
// asks them.
std::string Pin() { return std::string(kTokenPin) + "\n"; }

// Counts occurrences, overlapping ones too, since each search restarts one character past the last
// match: "aaa" holds "aa" twice. An empty `what` matches at every position and yields text.size()
// + 1.
size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

// Each test gets a fresh LogonStack, whose constructor already installs the module, options,
// switch, password file and service files before SetUp runs.
class GinaPamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        // Skipping here keeps the test body from running when the installation could not be laid
        // out or pam_wrapper, pam_matrix or pamtester is absent.
        if (!stack_.Ready(why)) GTEST_SKIP() << why;
    }
    // Nothing secret of the record or the PIN may reach the log.
    void ExpectNoSecretsLogged() const {
        // Reads the log as it stands at the call, so only lines written before it are checked,
        // across every case run so far.
        const std::string log = stack_.GinaLog();
        EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
        EXPECT_EQ(log.find(kTokenPin), std::string::npos) << log;
    }

    LogonStack stack_;
};

// The log is never cleared between cases, so each case's log-line check may also match an earlier
// case's line, and the checks after the loop cover all six cases.
TEST_F(GinaPamTest, LogsOnWithTheTokenOrFallsBackToThePassword) {
    const struct {
        const char* name;
        bool pinRequired;
        uint32_t requireKeyLogon;
        std::string input;  // PIN answers, then the password prompt's
        bool succeeds;
        const char* logLine;
    } cases[] = {
        {"no PIN", false, 0, "", true, "Authorization by key succeeded"},
        {"PIN", true, 0, Pin(), true, "Authorization by key succeeded"},
        {"wrong then right PIN", true, 0, "0000\n" + Pin(), true, "User entered invalid PIN, let him retry"},
        {"empty PIN, then the password", true, 0, "\ns3cret\n", true, "User refused to enter PIN"},
        {"empty PIN, wrong password", true, 0, "\nwrong\n", false, "User refused to enter PIN"},
        {"empty PIN under RequireKeyLogon", true, 1, "\ns3cret\n", false,
         "User is forced to use electronic key by administrator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten each case because pinRequired differs between cases.
        stack_.StoreRecord("daemon", "s3cret", "", c.pinRequired);
        cv::logon::LogonSettings settings;
        settings.Enabled = 1;
        settings.RequireKeyLogon = c.requireKeyLogon;
        // The whole option set is replaced; fields not set here keep LogonSettings' defaults.
        stack_.Settings(settings);
        // The service runs the module first and falls back to pam_matrix, where daemon's password
        // is s3cret. So "empty PIN, then the password" succeeds through the fallback, while the
        // RequireKeyLogon case must fail despite the right password, because the module's refusal
        // ends the stack first.
        const PamRun run = stack_.Pamtester("cryvane-login", "daemon", c.input);
        EXPECT_EQ(run.succeeded(), c.succeeds) << run.output << stack_.GinaLog();
        EXPECT_NE(stack_.GinaLog().find(c.logLine), std::string::npos) << stack_.GinaLog();
    }
    EXPECT_NE(stack_.GinaLog().find("LOGON32_LOGON_UNLOCK"), std::string::npos);
    ExpectNoSecretsLogged();
}

TEST_F(GinaPamTest, StepsAsideOrRefusesAsTheOptionsSay) {
    // Only named in GinaDLL, never created, so the switch points at a module other than the
    // installed one.
    const auto elsewhere = stack_.root() / "elsewhere" / "gina.so";
    const struct {
        const char* name;
        uint32_t enabled;
        uint32_t requireKeyLogon;
        bool ownSwitch;
        const char* script;
        bool record;
        bool succeeds;
        const char* logLine;
    } cases[] = {
        {"Enabled 0", 0, 1, true, "tokens T1\nstore\n", true, true, "Electronic token logon option is disabled"},
        {"GinaDLL elsewhere", 1, 1, false, "tokens T1\nstore\n", true, true, "GinaDLL names another module"},
        {"no token", 1, 0, true, "store\n", true, true, "Failed to open token"},
        {"no token, key required", 1, 1, true, "store\n", true, false, "Failed to open token"},
        {"two tokens", 1, 0, true, "tokens T1 T2\nstore\n", true, true, "Failed to open token"},
        {"no record", 1, 0, true, "tokens T1\nstore\n", false, true, "Failed to read object flags with status"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stack_.StoreRecord("daemon", "s3cret", "", false);
        // The record is stored first and then deleted, so the stub holds no logon object at all.
        if (!c.record) stack_.RemoveRecord();
        // Replaces the constructor's one-token script; these cases vary the tokens the stub lists.
        stack_.install().Script(c.script);
        cv::logon::LogonSettings settings;
        settings.Enabled = c.enabled;
        settings.RequireKeyLogon = c.requireKeyLogon;
        stack_.Settings(settings);
        stack_.SwitchTo(c.ownSwitch ? stack_.folder() / "gina.so" : elsewhere);
        // The password is the only input line, so a success here can come from pam_matrix alone.
        // The one failure expected is a missing token while a key is required.
        const PamRun run = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
        EXPECT_EQ(run.succeeded(), c.succeeds) << run.output << stack_.GinaLog();
        EXPECT_NE(stack_.GinaLog().find(c.logLine), std::string::npos) << stack_.GinaLog();
    }
}

TEST_F(GinaPamTest, RefusesRecordsItCannotUse) {
    const struct {
        const char* name;
        std::string raw;
        const char* logLine;
        bool toldWrong;  // "Logon data on the electronic key is wrong" shown
    } cases[] = {
        {"password the system refuses", std::string("d\0a\0e\0m\0o\0n\0\0\0n\0o\0p\0e\0\0\0.\0\0\0", 28),
         "Failed to Logon user", true},
        {"five bytes", std::string("d\0\0\0\0", 5), "is not usable", true},
        {"no NULs", std::string(16368, 'A'), "is not usable", true},
        {"empty object", std::string(), "is not usable", true},
        {"a domain", std::string("d\0a\0e\0m\0o\0n\0\0\0s\0\0\0C\0O\0R\0P\0\0\0", 28), "Domain logon is not available",
         true},
        {"another user", std::string("n\0o\0b\0o\0d\0y\0\0\0o\0t\0h\0e\0r\0\0\0.\0\0\0", 30), "not of (daemon)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stored without PIN protection, after scrambling, so the module reads these exact bytes
        // as the record.
        stack_.StoreRawRecord(c.raw);
        // A wrong password makes the fallback fail too, so this run fails whichever way the module
        // treats the record; the message and log line show how it treated it.
        const PamRun refused = stack_.Pamtester("cryvane-login", "daemon", "wrong\n");
        EXPECT_FALSE(refused.succeeded()) << refused.output;
        EXPECT_EQ(refused.output.find("Logon data on the electronic key is wrong") != std::string::npos, c.toldWrong)
            << refused.output;
        EXPECT_NE(stack_.GinaLog().find(c.logLine), std::string::npos) << stack_.GinaLog();
        // The unusable record must not stand in the way of a correct password.
        const PamRun fallback = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
        EXPECT_TRUE(fallback.succeeded()) << fallback.output;
    }
}

TEST_F(GinaPamTest, UnlocksOnlyForTheSessionsOwner) {
    // Stored once for every case, PIN-protected, with "." as the domain.
    stack_.StoreRecord("daemon", "s3cret", ".", true);
    const struct {
        const char* locker;
        uint32_t requireKeyUnlock;
        std::string input;
        bool succeeds;
    } cases[] = {
        {"daemon", 0, Pin(), true},
        {"nobody", 0, Pin() + "other\n", false},  // refused outright: the password is
                                                  // never asked
        {"root", 0, Pin(), false},
        {"daemon", 1, "\ns3cret\n", false},
        {"daemon", 0, "\ns3cret\n", true},
    };
    for (const auto& c : cases) {
        // The locker alone does not tell the daemon cases apart, so the option value is part of
        // the trace.
        SCOPED_TRACE(std::string(c.locker) + " " + std::to_string(c.requireKeyUnlock));
        cv::logon::LogonSettings settings;
        settings.Enabled = 1;
        settings.RequireKeyUnlock = c.requireKeyUnlock;
        stack_.Settings(settings);
        // The unlock service passes "unlock" to the module, and the PAM user plays the one
        // unlocking.
        const PamRun run = stack_.Pamtester("cryvane-unlock", c.locker, c.input);
        EXPECT_EQ(run.succeeded(), c.succeeds) << run.output << stack_.GinaLog();
        // Both non-owner cases, nobody and root, must show the refusal and the wrong-data message.
        if (std::string(c.locker) != "daemon") {
            EXPECT_NE(run.output.find("You may not unlock this console!"), std::string::npos) << run.output;
            EXPECT_NE(run.output.find("Logon data on the electronic key is wrong"), std::string::npos);
        }
    }
    // Exactly one line per non-owner case, nobody and root, hence 2; the daemon cases must add
    // none.
    EXPECT_EQ(Count(stack_.GinaLog(), "Incorrect user is trying to unlock console."), 2u);
    ExpectNoSecretsLogged();
}

TEST_F(GinaPamTest, ACrashingPluginOrAMissingModuleLeavesThePassword) {
    stack_.StoreRecord("daemon", "s3cret", "", false);
    // The stub crashes inside CVT_ReadObject, so the helper dies in the middle of the token read.
    stack_.install().Script("tokens T1\nstore\ncrash CVT_ReadObject\n");
    PamRun run = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
    EXPECT_TRUE(run.succeeded()) << run.output << stack_.GinaLog();
    EXPECT_NE(stack_.GinaLog().find("The token helper"), std::string::npos) << stack_.GinaLog();

    // The service files now name a module path that does not exist; the password line must still
    // log on.
    stack_.WriteServices(stack_.root() / "missing" / "gina.so");
    run = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
    EXPECT_TRUE(run.succeeded()) << run.output;
}

TEST_F(GinaPamTest, AHelperThatUntrustedFilesWouldRunIsNotStarted) {
    stack_.StoreRecord("daemon", "s3cret", "", false);
    // Adding write permission for others to the helper must make the module refuse to start it.
    std::filesystem::permissions(stack_.folder() / "ginahelper", std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    const PamRun run = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
    EXPECT_TRUE(run.succeeded()) << run.output;
    EXPECT_NE(stack_.GinaLog().find("Refusing to run the token helper"), std::string::npos) << stack_.GinaLog();
    // The key path is never tried, so the success comes from the password alone.
    EXPECT_EQ(stack_.GinaLog().find("Trying to authorize by key"), std::string::npos);
}

TEST_F(GinaPamTest, ALayerLackingAnExportOrAFailingConversationFallsBack) {
    stack_.StoreRecord("daemon", "s3cret", "", true);
    // A conversation that answers nothing: no PIN, and no password either.
    PamRun run = stack_.Client("cryvane-login", "daemon", "");
    EXPECT_FALSE(run.succeeded()) << run.output;
    // Even on this failure, pam_end must leave no descriptor, thread or child behind in the
    // client.
    EXPECT_NE(run.output.find("leftover none"), std::string::npos) << run.output;
    EXPECT_NE(stack_.GinaLog().find("User refused to enter PIN"), std::string::npos) << stack_.GinaLog();

    // Any library in the place of the token layer's: the plug-in has none of its exports.
    std::filesystem::copy_file(stack_.folder() / "Tokens" / "stub.so", stack_.folder() / "libcvfob.so",
                               std::filesystem::copy_options::overwrite_existing);
    // The record needs a PIN, but the password line is the one answer given, and the fallback
    // takes it.
    run = stack_.Pamtester("cryvane-login", "daemon", "s3cret\n");
    EXPECT_TRUE(run.succeeded()) << run.output;
    EXPECT_NE(stack_.GinaLog().find("Failed to get a function from token dll"), std::string::npos) << stack_.GinaLog();
    EXPECT_NE(stack_.GinaLog().find("Failed to load cvfob; skipping authorization by key"), std::string::npos);
}

TEST_F(GinaPamTest, LeavesNothingInTheLoginProgram) {
    stack_.StoreRecord("daemon", "s3cret", "", true);
    // A PIN-only logon through the real client, so leftovers of a successful key logon are
    // checked.
    const PamRun run = stack_.Client("cryvane-login", "daemon", Pin());
    EXPECT_TRUE(run.succeeded()) << run.output << stack_.GinaLog();
    EXPECT_NE(run.output.find("leftover none"), std::string::npos) << run.output;
}

// Takes a minute: the helper's silence limit.
TEST_F(GinaPamTest, AHangingPluginIsKilledAfterAMinute) {
    stack_.StoreRecord("daemon", "s3cret", "", false);
    // The stub waits in CVT_ReadObject for a path that is never created, so the helper stays
    // silent until the module's limit ends it.
    stack_.install().Script("tokens T1\nstore\ngate CVT_ReadObject " + (stack_.root() / "never").string() + "\n");
    const PamRun run = stack_.Client("cryvane-login", "daemon", "s3cret\n");
    // PAM_SUCCESS is 0, so the password fallback succeeded after the helper was killed.
    EXPECT_NE(run.output.find("result 0"), std::string::npos) << run.output << stack_.GinaLog();
    EXPECT_NE(run.output.find("leftover none"), std::string::npos) << run.output;
    EXPECT_NE(stack_.GinaLog().find("did not answer in 60 seconds"), std::string::npos) << stack_.GinaLog();
}

}  // namespace

}  // namespace cv::logon_test

/*
 * Tests MainWindowActions against fakes of the drives, operations, hot keys and window host, each
 * of which records what it was asked as strings the tests compare. Settings are written into the
 * fixture's store before an action runs, and log and message-box captures show what the user would
 * see. Work the actions post to the window runs only when a test calls RunPosted, so each test can
 * check the state before and after the posted step.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cvhub/common/program_flags.h"
#include "cvhub/mainwnd/commands.h"
#include "cvhub/mainwnd/main_window_actions.h"
#include "cvhub/testing/main_window_fakes.h"
#include "cvhub/testing/log_capture.h"
#include "volume/helpers/program_context.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/settings_fixture.h"

namespace cv::hub {
namespace {

using Strings = std::vector<std::string>;

// The setup-start flag is process-wide, so it is cleared on both ends and one test's value cannot
// reach the next.
class ActionsTest : public volume::testing::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        SetSetupStartFlag(false);
    }
    void TearDown() override {
        SetSetupStartFlag(false);
        SettingsTest::TearDown();
    }

    testing::FakeDrives drives_;
    testing::FakeOperations operations_;
    testing::FakeHotKeys hotKeys_;
    testing::FakeHost host_;
    // Declared after the fakes so they are constructed before the actions take references to them.
    MainWindowActions actions_{drives_, operations_, hotKeys_, host_};
    volume::testing::RecordingBoxes boxes_;
};

TEST_F(ActionsTest, StartActionsMountTheCommandLineOrOfferTheFirstTimeWizard) {
    testing::LogCapture log;
    // The command-line mount runs at once; the automount is only posted.
    actions_.StartActions("/home/ann/a.grd");
    EXPECT_EQ(operations_.asked, (Strings{"mount /home/ann/a.grd", "idle timeout", "token watcher"}));
    EXPECT_EQ(host_.done, (Strings{"image notices", "executable watcher"}));
    ASSERT_EQ(host_.posted.size(), 1u) << "the automount is posted";
    host_.RunPosted();
    EXPECT_EQ(operations_.asked.back(), "permanent");
    for (const char* line : {"StartActions", "Setting hotkeys...", "Hotkeys setting complete"}) {
        EXPECT_TRUE(log.Contains(line)) << line;
    }

    testing::FakeOperations second;
    testing::FakeHost secondHost;
    // Fresh operations and host so their records start empty; the hot keys are shared.
    MainWindowActions empty(drives_, second, hotKeys_, secondHost);
    empty.StartActions("");
    EXPECT_EQ(second.asked, (Strings{"idle timeout", "token watcher"})) << "the start actions end first";
    // With no command line the first-time wizard is posted too, and the order in the records below
    // shows it runs before the automount.
    ASSERT_EQ(secondHost.posted.size(), 2u) << "the wizard and the automount are posted";
    secondHost.RunPosted();
    EXPECT_EQ(second.asked, (Strings{"idle timeout", "token watcher", "first-time wizard", "permanent"}));

    // Switched off: no wizard, no automount; the image watcher by its text value.
    StoreMachine("RunFirstTimeWizard", 1);
    StoreMachine("Automount", 1);
    // Stored as a string type with one zero byte rather than as a number.
    Store(reg::Hive::LocalMachine, volume::kMainKey, "DismountUnavailableImages", reg::kSz, {0});
    testing::FakeOperations third;
    testing::FakeHost thirdHost;
    MainWindowActions quiet(drives_, third, hotKeys_, thirdHost);
    quiet.StartActions("");
    EXPECT_EQ(third.asked, (Strings{"idle timeout", "token watcher"}));
    EXPECT_TRUE(thirdHost.posted.empty());
    // The host records "image watcher" where the first run recorded "image notices", so the stored
    // value decides which watcher starts.
    EXPECT_EQ(thirdHost.done, (Strings{"image watcher", "executable watcher"}));
}

TEST_F(ActionsTest, SetupStartLeavesTheCommandLineAlone) {
    // With the setup-start flag the "/SETUP" command line is not mounted; only the idle timeout
    // and the token watcher are asked for.
    SetSetupStartFlag(true);
    actions_.StartActions("/SETUP");
    EXPECT_EQ(operations_.asked, (Strings{"idle timeout", "token watcher"}));
}

TEST_F(ActionsTest, HotKeysAreRegisteredFromTheirSettingsAndFailuresShowTheirMessage) {
    StoreMachine("HotKey", 0x00030044);         // Ctrl+Alt+D: dismount all
    StoreMachine("HotKeyMainWnd", 0x00030000);  // modifiers without a key: none
    StoreMachine("HotKeyMount", 0x0007004D);    // Ctrl+Alt+Shift+M
    // The fake registrar reports the automount key as held; that one failure gives exactly one
    // box, whose text starts with the mount key's message name and includes 1409.
    hotKeys_.results[kHotKeyAutomount] = kHotKeyHeld;
    testing::LogCapture log;
    actions_.StartActions("");
    // Two registrations: the window key, having no key code, is skipped without any box.
    EXPECT_EQ(hotKeys_.registered.size(), 2u);
    EXPECT_EQ(hotKeys_.registered[kHotKeyDismountAll], 0x00030044u);
    EXPECT_EQ(hotKeys_.registered.count(kHotKeyShowWindow), 0u);
    ASSERT_EQ(boxes_.shown.size(), 1u);
    EXPECT_EQ(boxes_.shown[0].text.rfind("STR_CANT_SET_HOTKEY_MOUNT", 0), 0u) << boxes_.shown[0].text;
    EXPECT_NE(boxes_.shown[0].text.find("1409"), std::string::npos) << boxes_.shown[0].text;
    EXPECT_EQ(log.Count("Cannot set hotkey"), 1u);
    EXPECT_TRUE(log.Contains("Hotkeys setting complete"));
}

TEST_F(ActionsTest, StoredHotKeysTheOptionsCannotNameAreNotRegistered) {
    StoreMachine("HotKey", 0x00F30044);         // Ctrl+Alt+D with unknown bits
    StoreMachine("HotKeyMainWnd", 0x00030025);  // Ctrl+Alt+Left: no key of the options
    StoreMachine("HotKeyMount", 0x00030079);    // Ctrl+Alt+F10
    testing::LogCapture log;
    actions_.StartActions("");
    // Only Ctrl+Alt+F10 registers; the two values the options cannot name are skipped with a log
    // line each and no box.
    EXPECT_EQ(hotKeys_.registered.size(), 1u);
    EXPECT_EQ(hotKeys_.registered[kHotKeyAutomount], 0x00030079u);
    EXPECT_TRUE(boxes_.shown.empty());
    EXPECT_EQ(log.Count("not registered"), 2u);
}

TEST_F(ActionsTest, HotKeysDoTheirWork) {
    drives_.Mount(8, "K:");
    actions_.OnHotKey(kHotKeyDismountAll);
    // Without ForceDismount the dismount-all key goes through the question; once the setting is
    // stored the same key dismounts all by force.
    EXPECT_EQ(drives_.Calls(), (Strings{"question 255 normal"}));
    StoreMachine("ForceDismount", 1);
    actions_.OnHotKey(kHotKeyDismountAll);
    EXPECT_EQ(drives_.Calls().back(), "all force");

    actions_.OnHotKey(kHotKeyAutomount);
    EXPECT_EQ(operations_.asked, (Strings{"permanent"}));
    actions_.OnHotKey(kHotKeyShowWindow);
    host_.RunPosted();
    EXPECT_EQ(host_.done, (Strings{"show panel"}));
    actions_.OnHotKey(7);  // other ids are ignored
    // Still two drive calls: the automount, show-window and unknown ids touch no drive.
    EXPECT_EQ(drives_.Calls().size(), 2u);
}

TEST_F(ActionsTest, TrayDismountChecksTheMountPointItShowed) {
    testing::LogCapture log;
    drives_.Mount(8, "K:");
    // The tray item carries the mount point its menu showed; when the slot now holds another,
    // nothing is dismounted.
    actions_.OnCommand(kCommandDismountSlot + 8, "L:");  // the slot changed since the menu was built
    EXPECT_TRUE(drives_.Calls().empty());
    EXPECT_TRUE(log.Contains("nothing dismounted"));
    actions_.OnCommand(kCommandDismountSlot + 8, "K:");
    EXPECT_EQ(drives_.Calls(), (Strings{"question 8 normal"}));
    actions_.OnCommand(kCommandDismountAll);
    EXPECT_EQ(drives_.Calls().back(), "question 255 normal");
    // Two completions only: the mismatched call logged no dismount.
    EXPECT_EQ(log.Count("Dismount complete"), 2u);
}

// Open shows the folder the disk's files are in, for a letter its folder
// under the state root; a slot that changed since the menu was built is left.
TEST_F(ActionsTest, TrayOpenShowsTheFolderOfTheMountPointItShowed) {
    testing::LogCapture log;
    drives_.Mount(8, "K:");
    drives_.Mount(30, "/home/ann/vault");
    actions_.OnCommand(kCommandOpenSlot + 8, "L:");
    EXPECT_TRUE(host_.done.empty());
    EXPECT_TRUE(log.Contains("nothing opened"));
    actions_.OnCommand(kCommandOpenSlot + 8, "K:");
    actions_.OnCommand(kCommandOpenSlot + 30, "/home/ann/vault");
    // A letter opens its folder under the state root, K giving root()/media/cryvane/K, while a
    // folder slot opens its own path.
    EXPECT_EQ(host_.done, (Strings{"open " + (root() / "media/cryvane/K").string(), "open /home/ann/vault"}));
    EXPECT_TRUE(drives_.Calls().empty()) << "nothing dismounted";
}

TEST_F(ActionsTest, QuitAsksOnlyWithAdminPrivelegesAndStaysWhenDismountingFails) {
    // answer is what the box returns to the mounted-drives question, and boxes counts how many
    // boxes the case shows.
    struct Case {
        bool adminPriveleges;
        bool letterMounted;
        int answer;           // to "STR_THERE_ARE_MOUNTED_DRIVES"
        bool questionAnswer;  // the dismount with the exit question
        bool quits;
        size_t boxes;
    } cases[] = {
        {false, true, 0, true, true, 0},
        {false, true, 0, false, false, 0},  // cancelled or failed: stays
        {true, true, volume::kIdNo, true, false, 1},
        {true, true, volume::kIdYes, true, true, 1},
        {true, false, 0, true, true, 0},  // no letter mounted: nothing to ask
    };
    // Each case gets new boxes, drives and host, and a new actions object, which reads
    // AdminPriveleges afresh; the value is deleted at the end so it cannot reach the next case.
    for (const Case& c : cases) {
        volume::testing::RecordingBoxes boxes;
        if (c.answer != 0) boxes.Answer(c.answer);
        if (c.adminPriveleges) Store(reg::Hive::LocalMachine, volume::kMainKey, "AdminPriveleges", reg::kSz, {0});
        testing::FakeDrives drives;
        drives.questionAnswer = c.questionAnswer;
        if (c.letterMounted) drives.Mount(8, "K:");
        testing::FakeHost host;
        MainWindowActions actions(drives, operations_, hotKeys_, host);
        EXPECT_EQ(actions.Quit(), c.quits) << c.adminPriveleges << c.letterMounted << c.answer;
        EXPECT_EQ(boxes.shown.size(), c.boxes);
        // Quitting hides the panel, then runs the quit tail; staying does neither.
        EXPECT_EQ(host.done, c.quits ? (Strings{"hide panel", "quit tail"}) : Strings{});
        volume::DeleteRegistryValue(reg::Hive::LocalMachine, volume::kMainKey, "AdminPriveleges");
    }
}

TEST_F(ActionsTest, LogoffDismountsWhenTheSessionEndsAndNothingWhenItWasCancelled) {
    testing::LogCapture log;
    drives_.Mount(8, "K:");
    drives_.questionAnswer = false;
    // Both calls dismount everything through the exit question; only the question's answer decides
    // the veto.
    EXPECT_FALSE(actions_.OnQueryEndSession()) << "a failed or cancelled dismount vetoes";
    drives_.questionAnswer = true;
    EXPECT_TRUE(actions_.OnQueryEndSession());
    EXPECT_EQ(drives_.Calls(), (Strings{"question 255 exit", "question 255 exit"}));

    drives_.Mount(9, "L:");
    // A cancelled end dismounts nothing; an ending one dismounts everything softly and runs the
    // quit tail without hiding the panel.
    actions_.OnEndSession(false);
    EXPECT_EQ(drives_.Calls().size(), 2u) << "a cancelled logoff dismounts nothing";
    EXPECT_TRUE(host_.done.empty());
    actions_.OnEndSession(true);
    EXPECT_EQ(drives_.Calls().back(), "all soft");
    EXPECT_EQ(host_.done, (Strings{"quit tail"}));
    EXPECT_TRUE(log.Contains("Logoff in progress, dismounting drives..."));
}

TEST_F(ActionsTest, DriveQuestionsAnswerForLettersOnly) {
    // Slots count from C and the message's index from A: K is slot 'K'-'C' = 8 but index 'K'-'A' =
    // 10, which answers 1.
    drives_.Mount('K' - 'C', "K:");
    drives_.Mount(30, "/home/ann/vault");
    struct Case {
        uint32_t index;
        uint32_t expected;
    } cases[] = {{'K' - 'A', 1}, {'L' - 'A', 0}, {0, 0}, {25, 0}, {26, 0}, {32, 0}, {42, 0}, {0xFFFFFFFF, 0}};
    for (const Case& c : cases) {
        const HubMessageRecord reply = actions_.OnMessage({WM_QUERY_DRIVE_MOUNTED, c.index, 0});
        EXPECT_EQ(reply.message, WM_QUERY_DRIVE_MOUNTED);
        EXPECT_EQ(reply.lParam, c.expected) << c.index;
    }
}

TEST_F(ActionsTest, ControlRequestsExitOrCloseOnlyWhenNothingStaysMounted) {
    // Every reply puts this process's id in wParam.
    const uint32_t pid = static_cast<uint32_t>(::getpid());
    struct Case {
        uint32_t request;
        const char* mounted;  // "" none, "letter", "folder", "busy letter", "other user's"
        uint32_t answer;
        bool quits;
    } cases[] = {
        {1, "", 0, true},
        {1, "letter", 0, true},        // dismounted softly first
        {1, "busy letter", 1, false},  // a disk remains: the program stays
        {1, "busy folder", 1, false},
        {1, "other user's", 0, true},  // a disk this user does not see keeps nobody
        {2, "", 0, true},
        {2, "letter", 1, false},
        {2, "folder", 0, true},  // folders do not count for the close request
        {3, "", 0, false},
        {0, "letter", 0, false},
    };
    // Each case gets new drives and host; the mounted text chooses letter slot 8, folder slot 30
    // or a bit in the fake's map of other users' disks.
    for (const Case& c : cases) {
        testing::FakeDrives drives;
        const std::string mounted = c.mounted;
        if (mounted.find("letter") != std::string::npos) drives.Mount(8, "K:");
        if (mounted.find("folder") != std::string::npos) drives.Mount(30, "/home/ann/vault");
        if (mounted.find("other") != std::string::npos) drives.othersMap = uint64_t{1} << 40;
        if (mounted.find("busy") != std::string::npos)
            drives.inUse[mounted.find("letter") != std::string::npos ? 8 : 30] = true;
        testing::FakeHost host;
        MainWindowActions actions(drives, operations_, hotKeys_, host);
        const HubMessageRecord reply = actions.OnMessage({kControlRequestMessage, 1234, c.request});
        EXPECT_EQ(reply.message, kControlRequestMessage);
        EXPECT_EQ(reply.wParam, pid) << "the answer names this process";
        EXPECT_EQ(reply.lParam, c.answer) << c.request << " " << c.mounted;
        // The quit is posted, so it is checked only after the reply is.
        host.RunPosted();
        EXPECT_EQ(host.done == Strings{"quit tail"}, c.quits) << c.request << " " << c.mounted;
    }
}

TEST_F(ActionsTest, SetupRequestsAndUnknownMessages) {
    testing::LogCapture log;
    // Without the setup-start flag the setup request answers 0 and opens nothing.
    EXPECT_EQ(actions_.OnMessage({WM_SETUP_REQUEST, 0, 0}).lParam, 0u);
    EXPECT_TRUE(operations_.asked.empty()) << "not started with /SETUP: ignored";
    SetSetupStartFlag(true);
    SetUseNewInterface(false);
    actions_.OnMessage({WM_SETUP_REQUEST, 0, 0});
    EXPECT_TRUE(operations_.asked.empty()) << "the old interface has nothing to open";
    SetUseNewInterface(true);
    // The reply comes before the wizard opens; the interface is switched back to old before
    // RunPosted, and the wizard still opens, so the check happened when the message arrived.
    EXPECT_EQ(actions_.OnMessage({WM_SETUP_REQUEST, 0, 0}).lParam, 0u);
    SetUseNewInterface(false);
    EXPECT_TRUE(operations_.asked.empty()) << "answered before the wizard opens";
    host_.RunPosted();
    EXPECT_EQ(operations_.asked, (Strings{"first-time wizard"}));
    // Three log lines: each setup message is logged, even the ignored ones.
    EXPECT_EQ(log.Count("Got a <setup> message"), 3u);

    // An unknown message comes back with its own id and lParam 0.
    const HubMessageRecord reply = actions_.OnMessage({0x1234, 5, 6});
    EXPECT_EQ(reply.message, 0x1234u);
    EXPECT_EQ(reply.lParam, 0u);
    EXPECT_TRUE(log.Contains("Unknown message 0x1234 ignored"));
}

// A second start asks for the control panel; no other command is taken
// from another process.
TEST_F(ActionsTest, ShowRequestsBringThePanelAndOtherCommandsAreIgnored) {
    testing::LogCapture log;
    const struct {
        uint32_t command;
        uint32_t answer;
        Strings done;
    } cases[] = {
        {kCommandShow, 1, {"show panel"}},
        {kCommandQuit, 0, {}},
        {kCommandDismountAll, 0, {}},
    };
    for (const auto& c : cases) {
        // Cleared per case so each case's record is only its own.
        host_.done.clear();
        const HubMessageRecord reply = actions_.OnMessage({WM_COMMAND, c.command, 0});
        EXPECT_EQ(reply.message, WM_COMMAND);
        EXPECT_EQ(reply.wParam, c.command);
        // Only show answers 1; quit and dismount all from another process answer 0 and do nothing,
        // even after the posted work runs.
        EXPECT_EQ(reply.lParam, c.answer) << c.command;
        EXPECT_TRUE(host_.done.empty()) << "answered before the panel shows";
        host_.RunPosted();
        EXPECT_EQ(host_.done, c.done) << c.command;
    }
    EXPECT_EQ(log.Count("Got a <show> message"), 1u);
    EXPECT_TRUE(drives_.calls.empty()) << "nothing dismounted";
}

TEST_F(ActionsTest, SafeKeyRemovalNeedsAConnectedTokenAndTheOption) {
    testing::LogCapture log;
    // The checks come in order: a connected token, then the NoSafeDetachKey option, then the
    // dialog; the flag is clear once it returns.
    actions_.OnCommand(kCommandSafeDetach);
    EXPECT_TRUE(log.Contains("Token is not connected"));
    operations_.tokenConnected = true;
    StoreMachine("NoSafeDetachKey", 1);
    actions_.OnCommand(kCommandSafeDetach);
    EXPECT_TRUE(log.Contains("Safe removal disabled"));
    EXPECT_TRUE(host_.done.empty());
    StoreMachine("NoSafeDetachKey", 0);
    actions_.OnCommand(kCommandSafeDetach);
    EXPECT_EQ(host_.done, (Strings{"safe removal dialog"}));
    EXPECT_FALSE(SafeRemovalFlag());
    EXPECT_TRUE(log.Contains("Electronic key safely detached"));
}

}  // namespace
}  // namespace cv::hub

// The 1-Wire token plug-in through the token layer's server, over the tests'
// stand-in of the TMEX library: objects as files of a key's directory, the
// line search, sessions that wait, fail or need a reload, keys swapped
// between calls, rewrites cut at every step, and no TMEX library at all.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "platform/sync/named_objects.h"
#include "tests/tokens/raw_client.h"
#include "tests/tokens/softhsm_tokens.h"
#include "tests/tokens/standin_fixture.h"

namespace cv::token_test {
namespace {

// The ROM as the line lists it; the token layer names the same key by these bytes in reverse
// order, as kToken shows, so every request addresses kToken while every file path uses kRom.
constexpr const char* kRom = "04112233445566C7";
constexpr const char* kToken = "C766554433221104";
const std::vector<uint8_t> kSettings = {1, 0, 0, 0, 1, 0, 0, 0};  // DS9097E on COM 1

// Each test starts with one server for kSettings and one key, kRom, formatted, with an empty
// object directory and alone on the line.
class OnewireTest : public StandinTest {
protected:
    void SetUp() override {
        Install("cvonewire.so", "CVCvonewire");
        install_.AddBuiltToken("CvonewireRes.so");
        // The adapter file and kSettings must agree for the line to open; the last test writes a
        // different adapter to see the open fail.
        WriteFile(Line() / "adapter", "1 1");
        AddKey(kRom);
        WriteFile(Line() / "line", std::string(kRom) + "\n");
        // Serve is assigned again after a test kills the server, so requests_ reaches the new one.
        server_ = Serve(kSettings);
        requests_ = Requests(kSettings);
    }

    std::filesystem::path Line() const { return State() / "onewire"; }
    // A formatted key with its object directory.
    void AddKey(const std::string& rom) const {
        WriteFile(Line() / "keys" / rom / "formatted", "");
        std::filesystem::create_directories(Line() / "keys" / rom / "fs" / "CVDN.7F");
    }
    // The file of an object: the name padded with spaces to four characters, so "I" becomes "I
    // .46"; the extension "47" gives its staged copy.
    std::filesystem::path ObjectFile(const std::string& name, const char* extension = "46",
                                     const std::string& rom = kRom) const {
        std::string padded = name;
        padded.resize(4, ' ');
        return Line() / "keys" / rom / "fs" / "CVDN.7F" / (padded + "." + extension);
    }
    // The leading "0" makes an empty file read as 0, and "0" followed by "2" still parses as 2.
    int OpenSessions() const { return std::stoi("0" + ReadFile(Line() / "sessions")); }

    // A process with a QApplication showing the settings dialog.
    std::unique_ptr<HarnessProcess> OpenSettings(bool withLibrary) {
        // Options(withLibrary) decides whether the harness finds the TMEX library, so the same
        // dialog can show either test outcome.
        HarnessOptions options = Options(withLibrary);
        options.gui = true;
        auto dialog = std::make_unique<HarnessProcess>(install_, options);
        dialog->Send("settingshex cvonewire.so " + Hex(kSettings));
        // Waits for the settings dialog before any press is sent, so that the presses reach it.
        AwaitDialog(*dialog, "17432");
        return dialog;
    }
    // Presses Test and closes its box: the box that showed.
    static std::string RunLineTest(HarnessProcess& dialog) {
        // Sent, not Run: the press's answer is not read here, so AwaitDialog can poll with its own
        // commands while the box is up.
        dialog.Send("press 104");
        const std::string box = AwaitDialog(dialog, "box");
        // Closing the box yields two "ok" lines, one read by Run and one by Answer, for the two
        // presses; a missing second line would make Answer wait its full minute.
        EXPECT_EQ(dialog.Run("press 1"), "ok");
        EXPECT_EQ(dialog.Answer(), "ok");
        return box;
    }
    static void CancelSettings(HarnessProcess& dialog) {
        // Cancel answers "ok" for the press and then "1 -" as the line that closes the dialog.
        dialog.Send("press 2");
        EXPECT_EQ(dialog.Answer(), "ok");
        EXPECT_EQ(dialog.Answer(), "1 -");
    }

    std::unique_ptr<HarnessProcess> server_;
    TokenRequests requests_{Transport{}};
};

// The line lists three keys, but the test expects only two tokens, named in line order; the
// 01AABBCCDDEEFF00 key is left out.
TEST_F(OnewireTest, KeysAreListedByTheirRomAndObjectsAreFilesOfTheirDirectory) {
    AddKey("01AABBCCDDEEFF00");
    AddKey("83AABBCCDDEEFF11");
    WriteFile(Line() / "line", std::string(kRom) + "\n01AABBCCDDEEFF00\n83AABBCCDDEEFF11\n");
    EXPECT_EQ(requests_.Tokens().names, (std::vector<std::string>{kToken, "11FFEEDDCCBBAA83"}));

    const struct {
        const char* name;
        std::vector<uint8_t> data;
        std::vector<std::string> readSizes;  // the buffers the read offered
    } rows[] = {
        {"I", {1, 2, 3}, {"4096"}},
        {"Iab", std::vector<uint8_t>(4096, 0x44), {"4096"}},
        {"Ibcd", std::vector<uint8_t>(5000, 0x55), {"4096", "8192"}},
        {"Imax", std::vector<uint8_t>(16000, 0x66), {"4096", "8192", "12288", "16384"}},
    };
    // Each row writes, reads back and checks flags; the sizes run from 3 bytes to 16000, across
    // the 4096-byte steps of the read buffer.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(requests_.Write(kToken, row.name, "", 0x10, row.data), 0);
        EXPECT_EQ(ReadFile(ObjectFile(row.name)), std::string(row.data.begin(), row.data.end()));
        // A write goes through the staged ".47" copy, which must not outlive a successful write.
        EXPECT_FALSE(std::filesystem::exists(ObjectFile(row.name, "47"))) << "the staged copy is gone";
        ClearCalls();
        const ReadAnswer read = requests_.Read(kToken, row.name, "");
        EXPECT_EQ(read.status, 0);
        EXPECT_EQ(read.data, row.data);
        // The read buffer starts at 4096 and grows by 4096 until the data fits: 4096 bytes need
        // one call, 5000 need two (4096, 8192) and 16000 need four, up to 16384.
        EXPECT_EQ(CallCount("TMReadFile"), row.readSizes.size()) << "the buffer grows by 4096 bytes";
        EXPECT_EQ(requests_.Flags(kToken, row.name).word, 0u);
    }
    // A zero-length ".47" file next to no ".46" must not show up as an object named "Ixyz".
    WriteFile(ObjectFile("Ixyz", "47"), "");  // an empty staged copy is not listed
    EXPECT_EQ(requests_.Objects(kToken).names, (std::vector<std::string>{"I", "Iab", "Ibcd", "Imax"}));
    EXPECT_EQ(requests_.Delete(kToken, "Iab", ""), 0);
    EXPECT_EQ(requests_.Delete(kToken, "Iab", ""), 0) << "a missing object counts as deleted";
    EXPECT_EQ(requests_.Read(kToken, "Iab", "").status, CVT_NOT_FOUND);
    // Four objects less the deleted "Iab" leaves 3.
    EXPECT_EQ(requests_.Objects(kToken).total, 3);
    // The sessions file counts sessions left open; 0 after these calls means none of them leaked
    // one.
    EXPECT_EQ(OpenSessions(), 0) << "every call ends its session";
}

TEST_F(OnewireTest, ThePlugInDescribesItselfOnlyWithItsResourceLibrary) {
    HarnessProcess probe(install_, Options(true));
    EXPECT_EQ(probe.Run("info cvonewire.so"), "0 1-Wire 1");
    // Without its resource library the plug-in fails to initialize, answers status 2 to "info" and
    // names the missing library in the log.
    std::filesystem::remove(install_.folder() / "Tokens" / "CvonewireRes.so");
    HarnessProcess bare(install_, Options(true));
    EXPECT_EQ(FirstWord(bare.Run("info cvonewire.so")), "2");
    EXPECT_NE(PluginLog().find("cvonewire.so failed to initialize: CvonewireRes.so not found"), std::string::npos);
}

TEST_F(OnewireTest, BadNamesSizesAndSettingsAreRefusedAndNothingIsWritten) {
    // Object names longer than four characters are refused by every object call; the rows above
    // show up to four are taken.
    EXPECT_EQ(requests_.Write(kToken, "Iabcd", "", 0, {1}), CVT_BAD_PARAMETER);
    EXPECT_EQ(requests_.Read(kToken, "Iabcd", "").status, CVT_BAD_PARAMETER);
    EXPECT_EQ(requests_.Flags(kToken, "Iabcd").status, CVT_BAD_PARAMETER);
    EXPECT_EQ(requests_.Delete(kToken, "Iabcd", ""), CVT_BAD_PARAMETER);
    EXPECT_EQ(requests_.ChangePin(kToken, "1", "2"), CVT_ERROR);
    // Total 0 after the refusals shows none of them created an object.
    EXPECT_EQ(requests_.Objects(kToken).total, 0);

    // A separate harness opens the plug-in directly with each settings blob; the blobs that are
    // not eight bytes long ("-", seven bytes, nine bytes) get 4, and the eight-byte ones get 5 or
    // 0 by content.
    HarnessProcess other(install_, Options(true));
    const struct {
        const char* settings;
        const char* status;
    } rows[] = {
        {"-", "4"},
        {"01000000010000", "4"},
        {"010000000100000000", "4"},
        {"0100000000000000", "5"},
        {"010000002C010000", "5"},
        {"0200000003000000", "5"},
        {"0300000001000000", "5"},
        {"0200000002000000", "0"},
        {"0500000000010000", "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.settings);
        EXPECT_EQ(other.Run(std::string("openhex cvonewire.so ") + row.settings), row.status);
    }
}

TEST_F(OnewireTest, SessionsWaitForABusyPortAndReloadTheLibraryAfterAHighHandle) {
    const struct {
        const char* knob;
        const char* value;
        int status;
    } rows[] = {
        {"busy", "4", 0},
        // A port that stays busy: the serving process's device-change thread
        // may take some of the busy answers, so more than the five tries.
        {"busy", "50", CVT_ERROR},
        {"start-fail", "1 -7", CVT_ERROR},
        {"setup-fail", "1 0", CVT_ERROR},
        {"setup-fail", "1 2", 0},
        {"force-TMFirst", "1 -5", CVT_ERROR},
        {"force-TMRom", "1 0", CVT_ERROR},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.knob) + " " + row.value);
        AwaitDeviceListing();
        SetKnob(row.knob, row.value);
        const ListAnswer listed = requests_.Tokens();
        EXPECT_EQ(listed.status, row.status);
        EXPECT_EQ(listed.total, row.status == 0 ? 1 : 0);
        // Reset before the next row so that one row's knob does not leak into the next listing.
        SetKnob(row.knob, "0");
        EXPECT_EQ(OpenSessions(), 0);
    }
    // Counts every "Reloading library" in the plug-in log; searching from at + 1 finds each
    // occurrence once.
    const auto reloaded = [&] {
        const std::string log = PluginLog();
        size_t count = 0;
        for (size_t at = log.find("Reloading library"); at != std::string::npos;
             at = log.find("Reloading library", at + 1)) {
            ++count;
        }
        return count;
    };
    AwaitDeviceListing();
    // With a high handle forced, the session that gets it still succeeds without reloading; the
    // reload happens in the next session only, and only once, as the counts 0, 1, 1 show.
    SetKnob("big-handle", "1");
    EXPECT_EQ(requests_.Tokens().status, 0);
    EXPECT_EQ(reloaded(), 0u);
    EXPECT_EQ(requests_.Tokens().status, 0);
    EXPECT_EQ(reloaded(), 1u) << "the session after the high handle reloads the library";
    EXPECT_EQ(requests_.Tokens().status, 0);
    EXPECT_EQ(reloaded(), 1u);
}

// Objects, Write and Init recreate what is missing, but some forced directory errors must surface
// as statuses instead.
TEST_F(OnewireTest, TheObjectDirectoryIsMadeWhereMissingAndAnUninitialisedKeyIsReported) {
    std::filesystem::remove_all(Line() / "keys" / kRom / "fs" / "CVDN.7F");
    EXPECT_EQ(requests_.Objects(kToken).status, 0);
    EXPECT_TRUE(std::filesystem::is_directory(Line() / "keys" / kRom / "fs" / "CVDN.7F"));
    // Both forced results are treated as a missing directory, which the write creates again before
    // writing.
    for (const char* missing : {"-6", "-18"}) {
        std::filesystem::remove_all(Line() / "keys" / kRom / "fs" / "CVDN.7F");
        SetKnob("force-TMChangeDirectory", std::string("1 ") + missing);
        EXPECT_EQ(requests_.Write(kToken, "Ia", "", 0, {1}), 0) << missing << " makes the directory again";
        EXPECT_TRUE(std::filesystem::exists(ObjectFile("Ia")));
    }
    // A different directory error is not taken as missing, so the listing reports CVT_READ_ERROR.
    SetKnob("force-TMChangeDirectory", "1 -9");
    EXPECT_EQ(requests_.Objects(kToken).status, CVT_READ_ERROR);
    SetKnob("force-TMOpenFile", "1 -14");
    EXPECT_EQ(requests_.Read(kToken, "Ia", "").status, CVT_BAD_PARAMETER);

    // Removing "formatted" makes the key uninitialised; Init formats it again, after which objects
    // can be written and read.
    std::filesystem::remove(Line() / "keys" / kRom / "formatted");
    EXPECT_EQ(requests_.Objects(kToken).status, CVT_NOT_INITIALIZED);
    EXPECT_EQ(requests_.Init(kToken, "", "", 0, 0), 0);
    EXPECT_EQ(requests_.Objects(kToken).total, 0);
    EXPECT_EQ(requests_.Write(kToken, "Ib", "", 0, {2}), 0);
    EXPECT_EQ(requests_.Read(kToken, "Ib", "").data, std::vector<uint8_t>{2});

    // No key on the line: no tokens, and 7 where one is needed.
    WriteFile(Line() / "line", "");
    EXPECT_EQ(requests_.Tokens().status, 0);
    EXPECT_EQ(requests_.Tokens().total, 0);
    EXPECT_EQ(requests_.Objects(kToken).status, CVT_NOT_INSERTED);
    // No adapter where the settings say: 2.
    WriteFile(Line() / "adapter", "5 1");
    // Expects CVT_ERROR from the listing when the adapter file differs from kSettings.
    EXPECT_EQ(requests_.Tokens().status, CVT_ERROR);
}

// The server is killed before the nth call of the named TMEX function during a rewrite of 300
// bytes with 500; after a restart the object must read whole as either version.
TEST_F(OnewireTest, ARewriteCutAtAnyStepLeavesTheOldDataOrTheNewWhole) {
    const std::vector<uint8_t> oldData(300, 0x11), newData(500, 0x22);
    // The calls of a rewrite, in order; the server dies before the n-th.
    const struct {
        const char* call;
        int nth;
    } cuts[] = {
        {"TMCreateFile", 1}, {"TMWriteFile", 1}, {"TMDeleteFile", 2},
        {"TMCreateFile", 2}, {"TMWriteFile", 2}, {"TMDeleteFile", 3},
    };
    for (const auto& cut : cuts) {
        SCOPED_TRACE(std::string(cut.call) + " " + std::to_string(cut.nth));
        // Each cut starts from the same old data and ends by deleting the object, so rows do not
        // depend on one another.
        ASSERT_EQ(requests_.Write(kToken, "Ikey", "", 0, oldData), 0);
        SetKnob("kill-at", std::to_string(cut.nth) + " " + cut.call);
        // -1 is what the request returns when the server dies mid-write, not a plug-in status.
        EXPECT_EQ(requests_.Write(kToken, "Ikey", "", 0, newData), -1) << "the server was to die";
        // Replaces the dead server with a new one for the same settings before reading.
        server_ = Serve(kSettings);
        const ReadAnswer read = requests_.Read(kToken, "Ikey", "");
        EXPECT_EQ(read.status, 0);
        EXPECT_TRUE(read.data == oldData || read.data == newData);
        EXPECT_EQ(requests_.Objects(kToken).names, std::vector<std::string>{"Ikey"});
        // The listing settles any leftover staged copy, so a second read must return the same
        // version as the first and no ".47" remains.
        EXPECT_EQ(requests_.Read(kToken, "Ikey", "").data, read.data) << "the lookup settled it";
        EXPECT_FALSE(std::filesystem::exists(ObjectFile("Ikey", "47")));
        ASSERT_EQ(requests_.Delete(kToken, "Ikey", ""), 0);
    }
}

TEST_F(OnewireTest, ARewriteWithoutRoomForBothCopiesKeepsTheOldData) {
    const std::vector<uint8_t> oldData(300, 0x11), newData(500, 0x22);
    ASSERT_EQ(requests_.Write(kToken, "Ikey", "", 0, oldData), 0);
    // The old copy holds 300 bytes and the new one needs 500; 800 exceeds 700, so the write must
    // be refused with CVT_NO_SPACE before touching the old file.
    WriteFile(Line() / "keys" / kRom / "capacity", "700");
    EXPECT_EQ(requests_.Write(kToken, "Ikey", "", 0, newData), CVT_NO_SPACE);
    EXPECT_EQ(ReadFile(ObjectFile("Ikey")), std::string(oldData.begin(), oldData.end()));
    EXPECT_FALSE(std::filesystem::exists(ObjectFile("Ikey", "47")));
    // A forced TMCreateFile failure is also reported as CVT_NO_SPACE, and the old 300 bytes still
    // read back.
    SetKnob("force-TMCreateFile", "1 -10");
    EXPECT_EQ(requests_.Write(kToken, "Ikey", "", 0, {1}), CVT_NO_SPACE);
    EXPECT_EQ(requests_.Read(kToken, "Ikey", "").data, oldData);
}

TEST_F(OnewireTest, AWriteSelectsItsKeyAgainAndNeverWritesAKeySwappedIn) {
    const std::string other = "0499887766554433";
    AddKey(other);
    // The key is swapped for another as the write's session starts.
    WriteFile(Line() / "line.next", other + "\n");
    // The first TMExtendedStartSession swaps the line to line.next, so the write's session sees
    // the other key in place of kRom.
    SetKnob("swap-at", "1 TMExtendedStartSession");
    // Refused as not inserted, and the other key's directory stays empty.
    EXPECT_EQ(requests_.Write(kToken, "Ia", "", 0, {1}), CVT_NOT_INSERTED);
    EXPECT_TRUE(std::filesystem::is_empty(Line() / "keys" / other / "fs" / "CVDN.7F"));
    // Another key comes first on the line: the write still finds its own.
    WriteFile(Line() / "line", other + "\n" + kRom + "\n");
    EXPECT_EQ(requests_.Write(kToken, "Ia", "", 0, {1}), 0);
    EXPECT_TRUE(std::filesystem::exists(ObjectFile("Ia")));
    EXPECT_TRUE(std::filesystem::is_empty(Line() / "keys" / other / "fs" / "CVDN.7F"));
}

// While this process holds the plug-in's named session mutex, a listing must time out with
// CVT_ERROR instead of blocking.
TEST_F(OnewireTest, ALineHeldByAnotherProcessStopsACallWithAnErrorInsteadOfForEver) {
    // This process holds the session mutex, as a stuck session elsewhere would.
    // It is waited for, not taken at creation: the serving process's
    // device-change thread may hold it for a moment.
    const auto held = cv::sync::CreateMutex("Global\\CVSignal_CvonewireOpenMutex", false);
    ASSERT_TRUE(held);
    // Waits up to 10 s for the mutex, as the serving process may hold it briefly.
    ASSERT_EQ(held->Wait(10000), cv::sync::kWaitObject0);
    EXPECT_EQ(requests_.Tokens().status, CVT_ERROR);
    // The log names the plug-in's 30000 ms wait, after which the call gives up.
    EXPECT_NE(PluginLog().find("The session mutex was not had within 30000 ms"), std::string::npos);
    // Once released, the next listing succeeds and lists kToken.
    ASSERT_TRUE(held->Release());
    EXPECT_EQ(requests_.Tokens().names, std::vector<std::string>{kToken});
}

// The line test in the settings dialog must close its session even though the dialog stays open.
TEST_F(OnewireTest, TheLineTestEndsItsSessionSoAnotherProcessProceeds) {
    const auto dialog = OpenSettings(true);
    EXPECT_EQ(RunLineTest(*dialog), "box 1 1-Wire: Test OK.");
    // The dialog is still open: the line is free for others all the same.
    EXPECT_EQ(OpenSessions(), 0);
    EXPECT_EQ(requests_.Tokens().names, std::vector<std::string>{kToken});
    CancelSettings(*dialog);
}

// With no TMEX library, opening returns 6 and the log names ibfs32.so; the dialog's line test then
// fails at once.
TEST_F(OnewireTest, WithoutTheTmexLibraryOpeningSaysTheDriverIsMissingAndTheTestFailsAtOnce) {
    // Ends the server started by SetUp, which was set up with the library.
    server_.reset();  // the server of these settings has the library
    const auto started = std::chrono::steady_clock::now();
    HarnessProcess bare(install_, Options(false));
    EXPECT_EQ(bare.Run("openhex cvonewire.so " + Hex(kSettings)), "6");
    EXPECT_NE(PluginLog().find("ibfs32.so"), std::string::npos);

    const auto dialog = OpenSettings(false);
    EXPECT_EQ(RunLineTest(*dialog), "box 3 1-Wire: Test failed.|Check settings and device communication.");
    CancelSettings(*dialog);
    // The whole test, open and line test, must finish within 30 s of the start.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace cv::token_test

// The token access layer as a program sees it: the start of the library, the
// plug-in folder, handles, settings and the machine-wide mutex, each test in
// an installation folder of its own with the tests' stub plug-in.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <thread>

#include "cvfob/cvt_plugin.h"
#include "platform/registry/registry.h"
#include "tests/tokens/harness_process.h"
#include "tests/tokens/token_installation.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {
namespace {

// The registry key whose CVNewInterface value the start-up test below resets and then reads back.
constexpr const char* kProductKey = "SOFTWARE\\Orvanta\\Cryvane";

class TokenLayerTest : public ::testing::Test {
protected:
    // Every test stops at once if the installation could not be laid out.
    void SetUp() override { ASSERT_TRUE(install_.valid()); }

    // Whether the layer log has a line of that process (its main thread) with the text.
    bool Logged(pid_t pid, const std::string& text) {
        // The layer tags log lines with TID<...> in at least four upper-case hex digits. On a
        // process's main thread, the thread id equals the pid, so pid 4660 is looked for as
        // TID<1234>.
        char thread[32];
        std::snprintf(thread, sizeof thread, "TID<%04X>", static_cast<unsigned>(pid));
        std::istringstream log(install_.LayerLog());
        for (std::string line; std::getline(log, line);) {
            if (line.find(thread) != std::string::npos && line.find(text) != std::string::npos) return true;
        }
        return false;
    }

    TokenInstallation install_;
};

// The first process finds no CvfobRes.so beside the library and logs a warning; after any library
// is copied in under that name, a new process starts without it.
TEST_F(TokenLayerTest, TheHarnessDrivesTheInstalledCopyWhichStartsWithoutResources) {
    HarnessProcess harness(install_);
    EXPECT_EQ(std::filesystem::weakly_canonical(harness.Run("where")),
              std::filesystem::weakly_canonical(install_.folder() / "libcvfob.so"));
    EXPECT_TRUE(Logged(harness.pid(), "WARNING: Failed to load resource library!"));

    // Any library will do as the resource library.
    std::filesystem::copy_file(cv::testing::TestBinDir() + "/token_stubs/stub.so", install_.folder() / "CvfobRes.so");
    HarnessProcess withResources(install_);
    ASSERT_NE(withResources.Run("pid"), "");
    EXPECT_FALSE(Logged(withResources.pid(), "WARNING: Failed to load resource library!"));
}

TEST_F(TokenLayerTest, StartMarksTheNewInterfaceWhereTheValueIsMissingOrEmpty) {
    const struct {
        const char* value;
        std::vector<uint8_t> stored;  // empty with type 0: no value
        uint32_t type;
        uint32_t expected;
    } rows[] = {
        {"missing", {}, reg::kNone, 1},
        {"empty", {}, reg::kBinary, 1},
        {"zero", {0, 0, 0, 0}, reg::kDword, 0},
        {"seven", {7, 0, 0, 0}, reg::kDword, 7},
    };
    // Each row sets the value before starting a fresh process, so the value read back afterwards
    // is what that process's start left there.
    for (const auto& row : rows) {
        reg::Key product;
        ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, kProductKey, product), 0u);
        product.DeleteValue("CVNewInterface");
        if (row.type != reg::kNone) product.SetValue("CVNewInterface", row.type, row.stored.data(), row.stored.size());
        HarnessProcess harness(install_);
        ASSERT_NE(harness.Run("pid"), "");
        uint32_t value = 0;
        EXPECT_EQ(product.GetDword("CVNewInterface", value), 0u) << row.value;
        EXPECT_EQ(value, row.expected) << row.value;
    }
}

// Replacing the run folder with a plain file keeps the layer from getting its mutex: every export
// answers 2, translation still works, and no plug-in entry point is ever reached.
TEST_F(TokenLayerTest, WithoutItsMutexEveryExportButTheTranslationsFails) {
    install_.AddPlugin("stub.so");
    std::filesystem::remove_all(install_.root() / "run");
    std::ofstream(install_.root() / "run") << "a file where the run folder belongs\n";
    HarnessProcess harness(install_);
    for (const char* command :
         {"devices", "info stub.so", "open stub.so", "settings stub.so", "event stub.so", "close", "tokens", "pin 1"}) {
        EXPECT_EQ(FirstWord(harness.Run(command)), "2") << command;
    }
    EXPECT_EQ(harness.Run("translate Token"), "Token");
    EXPECT_TRUE(install_.Calls().empty());
}

TEST_F(TokenLayerTest, ListsOncePerProcessThePluginsThatAnswer) {
    install_.AddPlugin("a.so");
    install_.AddPlugin("B.SO");
    install_.AddPlugin(".so");
    install_.AddPlugin("noinfo.so", "stub_noinfo");
    install_.AddPlugin("failinfo.so", "stub_failinfo");
    install_.AddPlugin("readme.txt");
    std::ofstream(install_.folder() / "Tokens" / "junk.so") << "no library\n";
    HarnessProcess harness(install_);

    // The answer is status, count and array address, then one name:capabilities per device, so 5
    // words means two devices; the address word is skipped below.
    const std::string first = harness.Run("devices");
    const auto words = Words(first);
    ASSERT_EQ(words.size(), 5u) << first;
    EXPECT_EQ(words[0], "0");
    EXPECT_EQ(words[1], "2");
    EXPECT_EQ(std::set<std::string>(words.begin() + 3, words.end()), (std::set<std::string>{"a.so:33", "B.SO:33"}));
    std::set<std::string> probed;
    for (const StubCall& call : install_.Calls("CVT_GetInfo")) probed.insert(call.arguments);
    // failinfo.so was asked for its info but is missing from the list, while the other non-listed
    // files were never asked.
    EXPECT_EQ(probed, (std::set<std::string>{"a.so", "B.SO", "failinfo.so"}));

    // The same array again, without a new scan: a plug-in copied in later waits for the next process.
    install_.AddPlugin("c.so");
    EXPECT_EQ(harness.Run("devices"), first);
    HarnessProcess next(install_);
    EXPECT_EQ(Words(next.Run("devices"))[1], "3");
}

// An empty scan is not kept: after a plug-in is added, the same process scans again and finds one.
TEST_F(TokenLayerTest, AScanThatFindsNoPluginIsRepeated) {
    HarnessProcess harness(install_);
    EXPECT_EQ(harness.Run("devices"), "0 0 0");
    install_.AddPlugin("a.so");
    EXPECT_EQ(Words(harness.Run("devices"))[1], "1");
}

TEST_F(TokenLayerTest, OpensOnlyPluginsOfItsFolderThatAnswer) {
    install_.AddPlugin("a.so");
    install_.AddPlugin("noinfo.so", "stub_noinfo");
    install_.AddPlugin("failinfo.so", "stub_failinfo");
    std::ofstream(install_.folder() / "Tokens" / "junk.so") << "no library\n";
    std::filesystem::copy_file(install_.folder() / "Tokens" / "a.so", install_.root() / "outside.so");
    HarnessProcess harness(install_);
    // "open" with no name passes an empty string and opennull passes a null pointer; both give 4.
    // Names that do not lead to an answering plug-in inside Tokens/, including one reached through
    // ../.., give 2.
    const struct {
        const char* command;
        const char* status;
    } rows[] = {
        {"info missing.so", "2"},  {"info junk.so", "2"},          {"info noinfo.so", "2"},
        {"info failinfo.so", "2"}, {"info ../../outside.so", "2"}, {"open", "4"},
        {"opennull", "4"},         {"open missing.so", "2"},       {"open junk.so", "2"},
        {"open noinfo.so", "2"},   {"open failinfo.so", "2"},      {"open ../../outside.so", "2"},
    };
    for (const auto& row : rows) EXPECT_EQ(FirstWord(harness.Run(row.command)), row.status) << row.command;
    EXPECT_EQ(harness.Run("info a.so"), "0 Stub token 33");
    EXPECT_EQ(harness.Run("open a.so"), "0");
    // Without a QApplication the status box of a failed open is only logged.
    EXPECT_TRUE(Logged(harness.pid(), "CvfobOpenDevice: Token system error."));
}

TEST_F(TokenLayerTest, PluginPathsReaching260CharactersAreRefused) {
    // prefix is the length of the Tokens path with its trailing slash. The fits name makes the
    // full path 259 characters long, and the over name makes it 260.
    const size_t prefix = (install_.folder() / "Tokens" / "").string().size();
    // Ensures that each name keeps at least one character before ".so".
    ASSERT_LT(prefix + 4, 259u);
    const std::string fits = std::string(259 - prefix - 3, 'f') + ".so";
    const std::string over = std::string(260 - prefix - 3, 'o') + ".so";
    install_.AddPlugin(fits);
    install_.AddPlugin(over);
    HarnessProcess harness(install_);
    // Status 0 and one device: only the 259-character path is listed.
    EXPECT_EQ(harness.Run("devices").substr(0, 4), "0 1 ");
    EXPECT_EQ(harness.Run("open " + over), "2");
    EXPECT_EQ(harness.Run("open " + fits), "0");
}

// Five nested 50-character folders push even Tokens/a.so past the limit, so the listing itself
// answers 2 and open refuses.
TEST(TokenLayerFolder, AFolderWhosePluginPathsAreTooLongListsNothing) {
    std::string folder = "inst";
    for (int i = 0; i < 5; ++i) folder += "/" + std::string(50, 'd');
    TokenInstallation install(folder);
    ASSERT_TRUE(install.valid());
    install.AddPlugin("a.so");
    HarnessProcess harness(install);
    EXPECT_EQ(Words(harness.Run("devices"))[0], "2");
    EXPECT_EQ(harness.Run("open a.so"), "2");
}

TEST(TokenPlugin, WithoutTheLayerLoadedItCannotDescribeItself) {
    cv::test::ScopedStateRoot root;
    void* stub = ::dlopen((cv::testing::TestBinDir() + "/token_stubs/stub.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(stub, nullptr) << ::dlerror();
    // RTLD_NOLOAD only looks for a copy that is already loaded, so a null result proves the layer
    // is absent from this process.
    EXPECT_EQ(::dlopen("libcvfob.so", RTLD_NOLOAD | RTLD_LAZY), nullptr);
    auto getInfo = reinterpret_cast<decltype(&CVT_GetInfo)>(::dlsym(stub, "CVT_GetInfo"));
    ASSERT_NE(getInfo, nullptr);
    CvtDeviceInfo info{};
    std::snprintf(info.fileName, sizeof info.fileName, "stub.so");
    EXPECT_EQ(getInfo(&info), CVT_ERROR);
    ::dlclose(stub);
}

TEST_F(TokenLayerTest, HandleExportsRefuseANullHandle) {
    HarnessProcess harness(install_);
    // With no handle open, each export answers 4 and leaves its outputs as the harness set them:
    // -1 counts, an empty manufacturer, and "-" for no reply bytes. Closing a null handle is the
    // one call that succeeds.
    const struct {
        const char* command;
        const char* answer;
    } rows[] = {
        {"tokens", "4 -1 -1"},  {"libinfo", "4 "},          {"select T1", "4"}, {"pin 1", "4"},
        {"pinentered", "4 -1"}, {"call 01000000", "4 0 -"}, {"close", "0"},
    };
    for (const auto& row : rows) EXPECT_EQ(harness.Run(row.command), row.answer) << row.command;
}

TEST_F(TokenLayerTest, AHandleKeepsItsPinUntilItIsCleared) {
    install_.AddPlugin("stub.so");
    HarnessProcess harness(install_);
    ASSERT_EQ(harness.Run("open stub.so"), "0");
    EXPECT_EQ(harness.Run("pinentered"), "0 0");
    EXPECT_EQ(harness.Run("pin 1234"), "0");
    EXPECT_EQ(harness.Run("pinentered"), "0 1");
    // pin without a word passes an empty string, which drops pinentered back to 0.
    EXPECT_EQ(harness.Run("pin"), "0");
    EXPECT_EQ(harness.Run("pinentered"), "0 0");
    EXPECT_EQ(harness.Run("select T1"), "0");
    EXPECT_EQ(harness.Run("close"), "0");
}

TEST_F(TokenLayerTest, SettingsRunThePluginsDialogWithoutHoldingTheMutex) {
    install_.AddPlugin("stub.so");
    install_.AddPlugin("bare.so", "stub_bare");
    HarnessProcess a(install_), b(install_);
    EXPECT_EQ(a.Run("settings stub.so abc"), "0 63686f73656e00");  // "chosen"
    // The stub records the settings it received in hex: here, the three bytes of "abc".
    EXPECT_EQ(install_.Calls("CVT_Settings").back().arguments, "616263");
    // The stub_bare variant answers 2 and a missing file answers 4; neither fills the chosen
    // buffer, which prints as "-".
    EXPECT_EQ(a.Run("settings bare.so"), "2 -");
    EXPECT_EQ(a.Run("settings missing.so"), "4 -");

    const auto gate = install_.root() / "gate";
    // The gate line holds CVT_Settings until the gate file exists, so A stays inside the plug-in's
    // call.
    install_.Script("gate CVT_Settings " + gate.string() + "\n");
    a.Send("settings stub.so");
    // Reaching 2 means A's second settings call has entered the plug-in, after the earlier "abc"
    // call.
    ASSERT_TRUE(WaitFor([&] { return install_.Calls("CVT_Settings").size() == 2; }));
    EXPECT_EQ(FirstWord(b.Run("devices")), "0");  // while the dialog is open
    std::ofstream(gate).flush();
    EXPECT_EQ(FirstWord(a.Answer()), "0");
}

class TokenMutexTest : public TokenLayerTest {
protected:
    void SetUp() override {
        TokenLayerTest::SetUp();
        install_.AddPlugin("stub.so");
        // The stub lists one token, T1, and holds each CVT_GetTokens call until the gate file
        // exists.
        install_.Script("tokens T1\ngate CVT_GetTokens " + gate_.string() + "\n");
        ASSERT_EQ(a_.Run("open stub.so"), "0");
        // A stays inside its token call, holding the mutex, until the gate opens
        // (its server reads the token list on its own as well, through the same gate).
        a_.Send("tokens");
        // B is started only after A has logged that it is getting tokens, so B must meet the mutex
        // that A holds.
        ASSERT_TRUE(WaitFor([&] { return Logged(a_.pid(), "Getting tokens..."); }));
        b_.Send("devices");
        ASSERT_TRUE(WaitFor([&] { return Logged(b_.pid(), "Waiting for mutex ..."); }));
        // The pause gives B time to probe if it were not blocked; the check that follows expects
        // no CVT_GetInfo from B yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(install_.Calls("CVT_GetInfo").empty() || install_.Calls("CVT_GetInfo").back().pid != b_.pid());
    }

    // gate_ comes before a_ and b_, and install_ is already built in the base, so both harness
    // processes start at construction, before SetUp runs.
    const std::filesystem::path gate_ = install_.root() / "gate";
    HarnessProcess a_{install_}, b_{install_};
};

TEST_F(TokenMutexTest, AnOperationWaitsWhileAnotherProcessIsInsideOne) {
    std::ofstream(gate_).flush();
    // Status 0, count 1, total 1, then the one token name.
    EXPECT_EQ(a_.Answer(), "0 1 1 T1");
    EXPECT_EQ(FirstWord(b_.Answer()), "0");
    // B probed only after the gate had opened. (The server also reads the
    // token list on its own every second, through the same gate.)
    const auto calls = install_.Calls();
    // released starts past the end, so min keeps the first released GetTokens call; probed ends at
    // B's last GetInfo call.
    size_t released = calls.size(), probed = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].entry == "CVT_GetTokens" && calls[i].arguments == "released") released = std::min(released, i);
        if (calls[i].entry == "CVT_GetInfo" && calls[i].pid == b_.pid()) probed = i;
    }
    EXPECT_LT(released, probed);
}

TEST_F(TokenMutexTest, AProcessKilledHoldingTheMutexLeavesItToTheNext) {
    // A dies while held at the gate, still owning the mutex; B then gets it and logs that it was
    // abandoned.
    a_.Kill();
    EXPECT_EQ(FirstWord(b_.Answer()), "0");
    EXPECT_TRUE(Logged(b_.pid(), "Mutex abandoned"));
}

}  // namespace
}  // namespace cv::token_test

// What the plug-in writes to its log, and what it never writes; and that the
// plug-in file exports nothing but its entry point.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cryptplugins/cvalgcapi/plugin_log.h"
#include "cryptplugins/cvalgcapi/tests/plugin_fixture.h"
#include "tests/support/scoped_state_root.h"
#include "tests/support/build_paths.h"

namespace cvalgcapi::test {
namespace {

// Returns the whole file as one string, so each find searches every line at once.
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A cipher call's success line comes once per sector of a mounted disk, so it
// is written only while tracing.
TEST_F(PluginTest, LogShowsCallsButNeverKeyBytes) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    // Each pass writes its own log file, so one pass never sees the other's lines.
    for (const bool tracing : {false, true}) {
        const auto log = root.path() / (tracing ? "cvalgcapi-trace.log" : "cvalgcapi.log");
        PluginLogger().Init(true, log.string());
        PluginLogger().SetTracing(tracing);
        // Logging is set up before Machine, so the CSPInitialize line lands in this file.
        Machine(nullptr);

        const std::string key = "KEYBYTES-do-not-log";
        CryptPluginContext context = Create(CVALGCAPI_GUID_AES256, CRYPT_MODE_CBC);
        ASSERT_EQ(CSPLoadKey(context, key.data(), key.size()), CRYPT_OK);
        ASSERT_EQ(CSPLoadIV(context, Iv().data(), 16), CRYPT_OK);
        auto data = Plain(32);
        ASSERT_EQ(CSPEncrypt(context, data.data(), 32), CRYPT_OK);
        ASSERT_EQ(CSPDecrypt(context, data.data(), 32), CRYPT_OK);
        // The logger is switched off and tracing reset before the file is read and the next pass
        // or test begins.
        PluginLogger().SetTracing(false);
        PluginLogger().Init(false, "");

        const std::string text = ReadFile(log);
        // These lines must appear with or without tracing. The 19 is the length of the key string,
        // so the key's length is logged while its bytes are not.
        for (const char* expected :
             {"CSPInitialize(Microsoft Enhanced Cryptographic Provider v1.0, 6)",
              "Algo name = MSFT:AES 256, mode name = CBC", "CSPQueryAlgoModeEx returns OK(0x0)",
              "Native AlgId = 26128, native mode = 1", "], 3 returns OK", "CSPLoadKey [0x", "], 19 returns OK"}) {
            EXPECT_NE(text.find(expected), std::string::npos) << expected;
        }
        // Comparing found with tracing checks both ways: these lines appear only in the tracing
        // pass.
        for (const char* traced : {"CSPEncrypt [0x", "before CryptDecrypt, blockSize=16", "CSPDecrypt returns OK"}) {
            EXPECT_EQ(text.find(traced) != std::string::npos, tracing) << traced;
        }
        // The key is searched for both as its text prefix and as its full hex.
        EXPECT_EQ(text.find("KEYBYTES"), std::string::npos);
        EXPECT_EQ(text.find(cv::capi::test::ToHex(reinterpret_cast<const uint8_t*>(key.data()), key.size())),
                  std::string::npos);
    }
}

// Lists the dynamic symbols defined in the built plug-in using nm. The check is skipped when nm
// fails or prints nothing.
TEST(PluginFile, ExportsOnlyItsEntryPoint) {
    const std::string command =
        "nm -D --defined-only '" + cv::testing::DistDir() + "/CryptPlugins/cvalgcapi.so' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string symbols;
    char line[512];
    while (fgets(line, sizeof line, pipe)) symbols += line;
    if (pclose(pipe) != 0 || symbols.empty()) GTEST_SKIP() << "nm cannot read the plug-in (binutils missing?)";
    std::istringstream lines(symbols);
    std::string address, type, name;
    int exported = 0;
    // Each nm line splits into address, type and name. After the skipped coverage symbols, exactly
    // one name, CryptPluginEntry, may remain.
    while (lines >> address >> type >> name) {
        // Fuzz builds add the bounds of their coverage sections.
        if (name.starts_with("__start___sancov_") || name.starts_with("__stop___sancov_")) continue;
        EXPECT_EQ(name, "CryptPluginEntry");
        ++exported;
    }
    EXPECT_EQ(exported, 1);
}

}  // namespace
}  // namespace cvalgcapi::test

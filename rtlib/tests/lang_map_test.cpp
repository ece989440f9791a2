/*
 * Exercises CLangMap against language files written into a scratch folder. Each test builds
 * NUL-separated key/value text, encodes it with hibc::EncodeLanguageFile, loads it with LoadFile,
 * Load or LoadBytes, and reads it back with Get and Find. The fixture makes a fresh temporary
 * directory for every test and deletes it afterwards, so file names may repeat between tests. The
 * tests cover unescaping, first-value-wins across loads, refusal of malformed input without
 * changing the map, falling back to the key text, and lookup in the module's own folder.
 */
#include "rtlib/lang_map.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "rtlib/hib_encoder.h"
#include "tests/support/build_paths.h"

namespace {

namespace fs = std::filesystem;

class LangMapTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable array, and the
        // created folder's name is read back from it.
        char pattern[] = "/tmp/langmap-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all deletes every file the test wrote together with the folder.
    void TearDown() override { fs::remove_all(dir_); }

    // Writes the bytes exactly as given, without encoding, so tests can hand in malformed files;
    // the full path is returned ready for LoadFile.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const fs::path path = dir_ / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        // Encodes the NUL-separated pairs into the binary language format before writing them.
        return Write(name, hibc::EncodeLanguageFile(text));
    }

    // Scratch folder for the current test, set in SetUp.
    fs::path dir_;
};

}  // namespace

TEST_F(LangMapTest, LoadsPairsAndUnescapesThem) {
    CLangMap map;
    // A tab escape becomes a tab. An unknown escape such as \q gives the bare letter. A lone
    // backslash at the end of a value is kept. An escaped zero ends the value at that point.
    static const char raw[] = "STR_A\0Tab\\there\0STR_Q\0\\q\0STR_END\0ends\\\0STR_ZERO\0ab\\0cd\0";
    // sizeof raw - 1 drops only the literal's own terminator; building the string from a length
    // keeps every embedded NUL.
    const std::string text(raw, sizeof raw - 1);
    ASSERT_EQ(map.LoadFile(WriteText("a.hib", text).c_str()), 0);
    EXPECT_STREQ(map.Get("STR_A"), "Tab\there");
    EXPECT_STREQ(map.Get("STR_Q"), "q");
    EXPECT_STREQ(map.Get("STR_END"), "ends\\");
    EXPECT_STREQ(map.Get("STR_ZERO"), "ab");  // cut at the escaped zero
    // In a loaded map, Find returns nullptr for a missing key, while Get falls back to the key
    // text.
    EXPECT_EQ(map.Find("STR_MISSING"), nullptr);
    EXPECT_STREQ(map.Get("STR_MISSING"), "STR_MISSING");
}

TEST_F(LangMapTest, TheFirstValueOfAKeyStays) {
    CLangMap map;
    // The 12 bytes include the final NUL. K appears twice in the same file.
    ASSERT_EQ(map.LoadFile(WriteText("1.hib", std::string("K\0one\0K\0two\0", 12)).c_str()), 0);
    ASSERT_EQ(map.LoadFile(WriteText("2.hib", std::string("K\0three\0L\0four\0", 15)).c_str()), 0);
    // The first value of K wins both within one file and over a later file, yet the later file's
    // new key L is still added.
    EXPECT_STREQ(map.Get("K"), "one");
    EXPECT_STREQ(map.Get("L"), "four");
}

TEST_F(LangMapTest, AnIncompleteLastPairIsIgnored) {
    CLangMap map;
    // Seven bytes leave no NUL after the w, so the pair for L is incomplete and is dropped, while
    // K still loads.
    ASSERT_EQ(map.LoadFile(WriteText("a.hib", std::string("K\0v\0L\0w", 7)).c_str()), 0);
    EXPECT_STREQ(map.Get("K"), "v");
    EXPECT_EQ(map.Find("L"), nullptr);
}

TEST_F(LangMapTest, BadFilesAreRefusedAndLeaveTheMapAsItWas) {
    // foreign differs from a valid file only in its first byte, so it isolates the signature
    // check.
    std::vector<uint8_t> good = hibc::EncodeLanguageFile(std::string("K\0v\0", 4));
    std::vector<uint8_t> foreign = good;
    foreign[0] = 'X';
    // Each entry fails at a different stage: no bytes at all, a signature with no stream, a wrong
    // signature, a one-byte stream, a stream that starts with its end code, and a valid file cut
    // after five bytes.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
        {"empty", {}},
        {"signature only", {'H', 'I', 'B', 0}},
        {"wrong magic", foreign},
        {"one stream byte", {'H', 'I', 'B', 0, 0x02}},
        {"end code first", hibc::EncodeLanguageFile("")},
        {"truncated", std::vector<uint8_t>(good.begin(), good.begin() + 5)},
    };
    CLangMap map;
    for (const auto& [name, bytes] : files) {
        EXPECT_EQ(map.LoadFile(Write(name, bytes).c_str()), 1) << name;
        // On a map with nothing loaded, Find answers with the key itself rather than nullptr, so a
        // refused load must leave the map empty.
        EXPECT_STREQ(map.Find("K"), "K") << name;  // still empty: the key itself
    }
    // A missing file, a null path and a null buffer are refused with the same return value 1.
    EXPECT_EQ(map.LoadFile((dir_ / "missing").c_str()), 1);
    EXPECT_EQ(map.LoadFile(nullptr), 1);
    EXPECT_EQ(map.LoadBytes(nullptr, 0), 1);
}

TEST_F(LangMapTest, AnEmptyOrClearedMapAnswersWithTheKey) {
    CLangMap map;
    EXPECT_STREQ(map.Find("STR_X"), "STR_X");
    EXPECT_STREQ(map.Get("STR_X"), "STR_X");
    ASSERT_EQ(map.LoadFile(WriteText("a.hib", std::string("STR_X\0x\0", 8)).c_str()), 0);
    EXPECT_STREQ(map.Get("STR_X"), "x");
    // Clear returns 0 and drops every pair, which brings back the key fallback.
    EXPECT_EQ(map.Clear(), 0);
    EXPECT_STREQ(map.Find("STR_X"), "STR_X");
    // A null key gives an empty string, not a null pointer.
    EXPECT_STREQ(map.Get(nullptr), "");
}

TEST_F(LangMapTest, LoadLooksInTheModuleFolder) {
    // The test executable is the module; its folder gets a Language folder.
    const fs::path language = fs::path(cv::testing::TestBinDir()) / "Language";
    fs::create_directories(language);
    // The process id in the name keeps parallel runs apart, because the folder is shared rather
    // than per-test.
    const std::string name = "LangMapTest-" + std::to_string(getpid()) + ".hib";
    fs::copy_file(Write(name, hibc::EncodeLanguageFile(std::string("K\0module\0", 9))), language / name,
                  fs::copy_options::overwrite_existing);
    CLangMap fromExe;
    // A backslash separator in the relative name is accepted.
    EXPECT_EQ(fromExe.Load(("Language\\" + name).c_str()), 0);
    EXPECT_STREQ(fromExe.Get("K"), "module");
    CLangMap fromModule;
    // An address inside this binary is passed to Load; since the test executable is the module,
    // the same Language folder is expected to be found.
    static const int inThisModule = 0;
    EXPECT_EQ(fromModule.Load(("Language/" + name).c_str(), &inThisModule), 0);
    EXPECT_STREQ(fromModule.Get("K"), "module");
    // Only the copied file is removed; the shared Language folder stays.
    fs::remove(language / name);
}

TEST(LangMapShipped, EveryShippedLanguageFileLoads) {
    for (const char* name : {"Interface", "Dialogs", "KeyMgr", "Token", "Gina", "Logon"}) {
        CLangMap map;
        const fs::path path = fs::path(cv::testing::DistDir()) / "Language" / (std::string(name) + ".hib");
        // GTEST_SKIP returns from the whole test, so the remaining files are not checked when one
        // is missing.
        if (!fs::exists(path)) GTEST_SKIP() << "language files not built: " << path;
        EXPECT_EQ(map.LoadFile(path.c_str()), 0) << name;
    }
    CLangMap map;
    // After the per-file loads, one known text from the built Interface file is checked.
    ASSERT_EQ(map.LoadFile((fs::path(cv::testing::DistDir()) / "Language/Interface.hib").c_str()), 0);
    EXPECT_STREQ(map.Get("STR_HELP_FILE"), "Help");
}

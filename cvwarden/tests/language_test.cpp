// Every text key of the key manager has an English text, and every text of
// its language file is used.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "cvwarden/key_types.h"
#include "cvwarden/warden_texts.h"
#include "rtlib/lang_map.h"
#include "rtlib/lang_source.h"
#include "tests/support/build_paths.h"

namespace cvwarden {
namespace {

// The built-in English forms of the texts that take arguments are the
// English language file's.
TEST(WardenTexts, TheBuiltInEnglishFormsAreTheLanguageFilesTexts) {
    // The test requires LoadFile to return 0 for the installed English KeyMgr.hib before any text
    // is compared.
    CLangMap map;
    ASSERT_EQ(map.LoadFile((cv::testing::DistDir() + "/Language/KeyMgr.hib").c_str()), 0);
    // Each object kind's list key is looked up and compared as a C string with its built-in
    // English form, so the fallback used when no language file is present cannot differ from the
    // file's text.
    for (const KeyObjectKind& kind : KeyObjectKinds()) EXPECT_STREQ(map.Find(kind.listKey), kind.listEnglish);
    EXPECT_STREQ(map.Find(kTextTokenInfo), kEnglishTokenInfo);
    EXPECT_STREQ(map.Find(kTextTokenInfoFailed), kEnglishTokenInfoFailed);
}

TEST(WardenTexts, EveryKeyHasATextAndEveryTextAKey) {
    // Keys are gathered from four sources: the plain text keys, each dialog's caption and control
    // keys, and each object kind's list key and its type key, which may be null and is then
    // skipped.
    std::set<std::string> keys(WardenTextKeys().begin(), WardenTextKeys().end());
    for (const WardenDialogTexts& dialog : WardenDialogTable()) {
        keys.insert(dialog.caption);
        for (const WardenControlText& control : dialog.controls) keys.insert(control.key);
    }
    for (const KeyObjectKind& kind : KeyObjectKinds()) {
        keys.insert(kind.listKey);
        if (kind.typeKey != nullptr) keys.insert(kind.typeKey);
    }
    CLangMap map;
    // All three files are loaded into one map, so each key passes if any of them defines it.
    for (const char* file : {"KeyMgr.hib", "Interface.hib", "Token.hib"}) {
        ASSERT_EQ(map.LoadFile((std::string(cv::testing::DistDir() + "/Language/") + file).c_str()), 0) << file;
    }
    for (const std::string& key : keys) EXPECT_NE(map.Find(key.c_str()), nullptr) << key;

    // This is the reverse check: only the English KeyMgr source is parsed, and each of its keys
    // must be among those gathered above, otherwise it is reported as unused.
    std::ifstream in(cv::testing::SourceDir() + "/language/en/KeyMgr.txt");
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    std::vector<hibc::SourcePair> pairs;
    std::string error;
    ASSERT_TRUE(hibc::ParseLanguageSource(source, pairs, error)) << error;
    for (const hibc::SourcePair& pair : pairs) EXPECT_TRUE(keys.count(pair.key)) << "unused: " << pair.key;
}

}  // namespace
}  // namespace cvwarden

// A translation is outside data: list formats and the token information
// with other conversions than theirs fall back to English, and the list
// still acts on the real objects. A message the translation lacks is told
// once in a "Not found" box.
#include <gtest/gtest.h>

#include <fstream>

#include "cvwarden/key_manager.h"
#include "cvwarden/tests/key_fakes.h"
#include "cvwarden/warden_texts.h"
#include "tests/support/recording_boxes.h"
#include "tests/support/scoped_state_root.h"
#include "rtlib/hib_encoder.h"
#include "rtlib/lang_source.h"

namespace cvwarden {
namespace {

constexpr const char* kTranslation =
    "STR_KEYMGR_GENERAL = 100%% Bildschl\xC3\xBCssel %s\n"
    "STR_KEYMGR_PARTITION = Partitionsschl\xC3\xBCssel %d\n"
    "STR_KEYMGR_HEADER = Kopie %s%s\n"
    "STR_KEYMGR_LOGON = 100%%\n"
    "STR_KEYMGR_NOTEBOOK = Notizbuch %s %n\n"
    "STR_KEYMGR_SIGNONPROFILE = Profil %\n"
    "CSTR_TOKEN_INFO = %s: %s frei\n";

// The translation as the only language file, in `folder`. The texts are read
// once per process: the first test to ask has them read.
void UseTranslation(const std::filesystem::path& folder) {
    std::vector<hibc::SourcePair> pairs;
    std::string error;
    ASSERT_TRUE(hibc::ParseLanguageSource(kTranslation, pairs, error)) << error;
    const std::vector<uint8_t> file = hibc::EncodeLanguageFile(hibc::JoinPairs(pairs));
    std::ofstream(folder / "KeyMgr.hib", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    SetLanguageFolder(folder);
}

TEST(KeyTranslation, DamagedFormatsFallBackToEnglishAndTheListKeepsTheRealNames) {
    cv::test::ScopedStateRoot root;
    UseTranslation(root.path());

    testing::MemoryTokenPort port;
    port.objects = {{"B%s", {1}}, {"Hh", {2}}, {"I%%k", {3}}, {"Nn", {4}}, {"Pp", {5}}, {"Ww", {6}}};
    cv::volume::testing::RecordingBoxes boxes;
    KeyManager manager(port, 0);
    const KeyManagerView& view = manager.Refresh();
    std::vector<std::string> texts;
    for (const KeyListEntry& entry : view.entries) texts.push_back(entry.text);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Single sign-on profile %s", "Header backup h", "100% Bildschl\xC3\xBCssel %%k",
                                        "Notebook n", "Partition key p", "Logon record w"}));
    EXPECT_EQ(view.infoText, "PKCS #11: road\nFree memory: 10 KB of 32 KB\nLibrary version: 2.6");
    testing::ExpectEachEntryDeletesItsObject(manager, port);
}

TEST(KeyTranslation, AMissingMessageIsToldOnceInANotFoundBox) {
    cv::test::ScopedStateRoot root;
    UseTranslation(root.path());
    testing::MemoryTokenPort port;
    cv::volume::testing::RecordingBoxes boxes;
    KeyManager manager(port, 0);
    manager.Refresh();
    const std::string missing = (root.path() / "missing.kcp").string();
    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_FALSE(manager.Import(missing, 'I', "k", false));
    port.objects = {{"Ik", std::vector<uint8_t>(64, 1)}};
    manager.Refresh();
    EXPECT_TRUE(manager.Export(0, (root.path() / "k.kcp").string()));
    const struct {
        const char* text;
        const char* caption;
    } expected[] = {
        {kTextCantReadKeyFile, "Not found"},     {kTextCantReadKeyFile, kTextBoxCaption},
        {kTextCantReadKeyFile, kTextBoxCaption}, {kTextKeyCopied, "Not found"},
        {kTextKeyCopied, kTextBoxCaption},
    };
    ASSERT_EQ(boxes.shown.size(), std::size(expected)) << ::testing::PrintToString(boxes.Texts());
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(boxes.shown[i].text, expected[i].text) << i;
        EXPECT_EQ(boxes.shown[i].caption, expected[i].caption) << i;
    }
}

}  // namespace
}  // namespace cvwarden

// The layer's texts: every key the layer shows is in the English language
// file, and typed PINs reach their locked fields whole or cut at a
// character boundary.
#include <gtest/gtest.h>

#include <QString>
#include <array>
#include <cstring>
#include <string>

#include "cvfob/layer_messages.h"
#include "cvfob/layer_texts.h"
#include "cvfob/locked_text.h"
#include "cvfob/status_texts.h"
#include "rtlib/lang_map.h"

namespace cvfob {
namespace {

TEST(LayerTexts, EveryKeyTheLayerShowsIsInTheEnglishFile) {
    CLangMap english;
    ASSERT_EQ(english.LoadFile(CRYVANE_DIST_DIR "/Language/Token.hib"), 0);
    const auto present = [&](const char* key) { return english.Find(key) != nullptr; };
    for (const DialogTexts& dialog : DialogTextTable()) {
        EXPECT_TRUE(present(dialog.caption)) << dialog.id;
        for (const ControlText& control : dialog.controls) EXPECT_TRUE(present(control.key)) << control.key;
    }
    for (CvtStatus status = CVT_ERROR; status <= CVT_LIBRARY_EXCEPTION; ++status) {
        EXPECT_TRUE(present(StatusText(status))) << status;
    }
    for (const char* key : kMessageKeys) EXPECT_TRUE(present(key)) << key;
}

TEST(LockedText, TypedTextIsCutAtACharacterBoundaryAndTerminated) {
    const std::string euro = "\xE2\x82\xAC";        // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";    // 4 bytes, a surrogate pair in UTF-16
    const struct {
        const char* name;
        QString typed;
        std::string stored;
    } rows[] = {
        {"empty", QString(), ""},
        {"plain", QStringLiteral("1234"), "1234"},
        {"63 bytes", QString(63, QLatin1Char('7')), std::string(63, '7')},
        {"70 bytes", QString(70, QLatin1Char('7')), std::string(63, '7')},
        {"multi-byte at the end", QString(61, QLatin1Char('a')) + QString::fromUtf8(euro), std::string(61, 'a')},
        {"surrogate pair", QStringLiteral("x") + QString::fromUtf8(clef), "x" + clef},
        {"lone surrogate", QString(QChar(0xD800)), "\xEF\xBF\xBD"},
    };
    for (const auto& row : rows) {
        std::array<char, 64> field;
        field.fill('#');
        CopyToField(row.typed, field);
        EXPECT_EQ(std::string(field.data()), row.stored) << row.name;
        for (size_t i = row.stored.size(); i < field.size(); ++i) ASSERT_EQ(field[i], 0) << row.name << " at " << i;
    }
}

}  // namespace
}  // namespace cvfob

// Secrets in line edits: typed text reaches its locked field whole or cut at
// a character boundary, and a protected edit offers no way to get its text
// back out.
#include "platform/dialogs/secret_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QTest>
#include <array>
#include <string>

#include "tests/support/qt_application.h"

namespace cv::dialogs {
namespace {

// The field is 64 bytes, leaving 63 for text. Seventy digits are cut to 63, and 61 'a' plus a
// three-byte euro would need 64, so the euro is dropped whole.
TEST(SecretText, TypedTextIsCutAtACharacterBoundaryAndTerminated) {
    const std::string euro = "\xE2\x82\xAC";      // 3 bytes
    const std::string clef = "\xF0\x9D\x84\x9E";  // 4 bytes, a surrogate pair in UTF-16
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
        // Filling with '#' makes any byte the function leaves untouched fail the zero check below.
        field.fill('#');
        CopyToField(row.typed, field);
        // std::string reads up to the first NUL, so this also checks that the text is terminated.
        EXPECT_EQ(std::string(field.data()), row.stored) << row.name;
        // The check starts at stored.size(), so the terminator's own position must be zero as
        // well.
        for (size_t i = row.stored.size(); i < field.size(); ++i) ASSERT_EQ(field[i], 0) << row.name << " at " << i;
    }
}

TEST(SecretText, AProtectedEditKeepsNoHistoryAndGivesNothingAway) {
    QLineEdit edit;
    ProtectSecretEdit(&edit);
    edit.show();
    EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit.contextMenuPolicy(), Qt::NoContextMenu);
    // The clipboard is seeded with known text so that any copy or cut would visibly replace it.
    QApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::keyClicks(&edit, QStringLiteral("Secret-1"));
    EXPECT_EQ(edit.text(), QStringLiteral("Secret-1"));
    // Nothing can be undone because each typed character resets the history through setText.
    EXPECT_FALSE(edit.isUndoAvailable());
    EXPECT_FALSE(edit.isRedoAvailable());
    edit.selectAll();
    // Both sequences are swallowed by the filter, so the clipboard and the text stay unchanged.
    QTest::keySequence(&edit, QKeySequence::Copy);
    QTest::keySequence(&edit, QKeySequence::Cut);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
    EXPECT_EQ(edit.text(), QStringLiteral("Secret-1")) << "cut removed nothing";
    edit.end(false);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    // Undo is swallowed, and the history is empty anyway, so the removed '1' stays gone.
    QTest::keySequence(&edit, QKeySequence::Undo);
    EXPECT_EQ(edit.text(), QStringLiteral("Secret-")) << "no undo brings a character back";

    // Typing in the middle keeps the cursor where the user types.
    edit.setCursorPosition(1);
    QTest::keyClicks(&edit, QStringLiteral("xy"));
    EXPECT_EQ(edit.text(), QStringLiteral("Sxyecret-"));
    // Two characters typed at position 1 leave the cursor at 3, which shows the position survives
    // each reset.
    EXPECT_EQ(edit.cursorPosition(), 3);

    // reader implicitly shares the edit's buffer. The wipe writes through it, so reader sees nine
    // NULs, one per character of "Sxyecret-".
    const QString reader = edit.text();
    WipeSecretEdit(&edit);
    EXPECT_TRUE(edit.text().isEmpty());
    EXPECT_EQ(reader, QString(9, QChar(0))) << "the shared buffer was overwritten";
}

}  // namespace
}  // namespace cv::dialogs

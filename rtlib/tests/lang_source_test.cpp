/*
 * Checks hibc::ParseLanguageSource, which turns the text form of a language file into key/value
 * pairs, and JoinPairs, which lays the pairs out NUL-separated. Escapes are kept as written in the
 * pairs. Keys and values are trimmed, and comment and blank lines are skipped. On failure the
 * parser reports a message, naming the line where there is one, and leaves the pair list empty.
 */
#include "rtlib/lang_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(LangSource, ParsesPairsCommentsAndBlanks) {
    // CRLF and LF both end a line. Trailing spaces are trimmed but an escaped space is kept. An
    // escaped '=' in a key does not split the line.
    const std::string source =
        "# comment\r\n"
        "\n"
        "STR_A = Hello\\tworld  \r\n"
        "  Please enter PIN: = Please enter PIN:\n"
        "a\\=b=\\ lead and trail\\ \n"
        "EMPTY =\n";
    std::vector<hibc::SourcePair> pairs;
    std::string error;
    ASSERT_TRUE(hibc::ParseLanguageSource(source, pairs, error)) << error;
    ASSERT_EQ(pairs.size(), 4u);
    EXPECT_EQ(pairs[0].key, "STR_A");
    // The parser keeps the backslash escape unchanged; unescaping happens when the map loads the
    // file.
    EXPECT_EQ(pairs[0].value, "Hello\\tworld");
    EXPECT_EQ(pairs[1].key, "Please enter PIN:");
    EXPECT_EQ(pairs[2].key, "a\\=b");
    EXPECT_EQ(pairs[2].value, "\\ lead and trail\\ ");
    EXPECT_EQ(pairs[3].value, "");
    EXPECT_EQ(hibc::JoinPairs({{"k", "v"}}), std::string("k\0v\0", 4));
}

TEST(LangSource, RefusesBadSourcesWithTheLine) {
    struct Case {
        std::string source;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"A = 1\nno separator\n", "line 2: no '=' between key and text"},
        {" = text\n", "line 1: empty key"},
        {"A = 1\nA = 2\n", "line 2: key \"A\" given twice"},
        {"\\A = 1\nA = 2\n", "line 2: key \"A\" given twice"},  // same key once unescaped
        {"A = \xff\n", "the file is not valid UTF-8"},
        {"# only a comment\n", "no pairs: a language file without texts is not loaded"},
    };
    for (const Case& c : cases) {
        std::vector<hibc::SourcePair> pairs;
        std::string error;
        EXPECT_FALSE(hibc::ParseLanguageSource(c.source, pairs, error)) << c.source;
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(pairs.empty());
    }
}

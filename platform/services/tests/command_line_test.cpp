/*
 * Checks that JoinCommandLine and SplitCommandLine round-trip word lists, and that splitting
 * follows Windows-style quoting: blanks and tabs separate words, and a quote can open or close in
 * mid-word. A line with no program makes the split return false and leave its output untouched.
 */
#include <gtest/gtest.h>

#include "platform/services/command_line.h"

namespace cv::svc {
namespace {

TEST(CommandLine, JoinedLinesSplitBackIntoTheSameWords) {
    // A blank in the program path, an empty last word and a tab inside a word each need quoting to
    // come back intact.
    const std::vector<std::vector<std::string>> cases = {
        {"/opt/cryvane/cvguard"},
        {"/opt/my programs/cvguard", "-x", "two words", ""},
        {"/a", "tab\there"},
    };
    for (const auto& words : cases) {
        const std::string line = JoinCommandLine(words);
        EXPECT_EQ(line.front(), '"') << line;  // the program path is always quoted
        std::vector<std::string> split;
        ASSERT_TRUE(SplitCommandLine(line, split)) << line;
        EXPECT_EQ(split, words) << line;
    }
}

TEST(CommandLine, SplitsWindowsStyleLines) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    };
    // The last case joins two halves across a blank: the quote opens in "pre\"fix" and closes in
    // "suf\"fix", giving the one word "prefix suffix".
    const Case cases[] = {
        {"/bin/x a  b", {"/bin/x", "a", "b"}},
        {"\"/dir with blank/x\"\targ", {"/dir with blank/x", "arg"}},
        {"  /bin/x  ", {"/bin/x"}},
        {"/bin/x pre\"fix suf\"fix", {"/bin/x", "prefix suffix"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words;
        ASSERT_TRUE(SplitCommandLine(c.line, words)) << c.line;
        EXPECT_EQ(words, c.words) << c.line;
    }
}

TEST(CommandLine, RefusesLinesWithoutAProgram) {
    // An empty or blank line, an unclosed quote and an empty quoted program all fail; the
    // prefilled "kept" entry shows that a failed split leaves the vector as it was.
    for (const char* line : {"", "   ", "\"/unterminated arg", "\"\" arg"}) {
        std::vector<std::string> words = {"kept"};
        EXPECT_FALSE(SplitCommandLine(line, words)) << line;
        EXPECT_EQ(words, std::vector<std::string>{"kept"});
    }
}

}  // namespace
}  // namespace cv::svc

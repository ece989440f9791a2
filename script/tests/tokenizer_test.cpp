/*
 * Checks ILTokenizer by writing each token as its kind's number and its text, then comparing whole
 * sequences. The table covers single-character tokens, strings, numbers, names, keywords, comments
 * and the bytes that end the text or give an error.
 */
#include "script/tokenizer.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_names.h"

namespace {

// "kind:text" for every token up to and including the end or an error.
std::string Tokens(std::string_view text) {
    // The loop ends on an End or Error token. A sequence that stops without a final "0:" therefore
    // ended on an error token.
    ILTokenizer tokens(text);
    std::string out;
    for (;;) {
        const ILToken& token = tokens.Next();
        if (!out.empty()) out += ' ';
        out += std::to_string(static_cast<int>(token.kind)) + ":" + token.text;
        if (token.kind == ILTokenKind::End || token.kind == ILTokenKind::Error) return out;
    }
}

struct Case {
    const char* name;
    std::string input;
    const char* tokens;
};

// Numbers take digits and full stops greedily. Use is a keyword in any case, and call only in
// lower case. A name runs until a blank or one of + = ; and the like, but | and " inside a name
// stay part of it. A zero byte ends the text. A control byte outside a string gives an error, and
// inside a string it is text.
const Case kCases[] = {
    {"empty", "", "0:"},
    {"blanks only", " \t\r\n", "0:"},
    {"single-char tokens", "+-/*&|(){}[],=;",
     "3:+ 4:- 5:/ 6:* 8:& 9:| 13:( 14:) 15:{ 16:} 17:[ 18:] 20:, 21:= 22:; 0:"},
    {"string literal spans lines, no escapes", "\"a\\n\nb\"", "1:a\\n\nb 0:"},
    {"empty string", "\"\"", "1: 0:"},
    {"number with full stops is one token", "1.2.3", "2:1.2.3 0:"},
    {"number then name", "12abc", "2:12 10:abc 0:"},
    {"use in any case", "use USE Use", "27:use 27:USE 27:Use 0:"},
    {"call only in lower case", "call CALL", "28:call 10:CALL 0:"},
    {"qualified name", "lib::f(", "11:lib::f 13:( 0:"},
    {"single colon is a plain name", "a:b", "10:a:b 0:"},
    {"names hold odd characters", "a%b|c\"d", "10:a%b|c\"d 0:"},
    {"name ends at operators", "a+b=c;d", "10:a 3:+ 10:b 21:= 10:c 22:; 10:d 0:"},
    {"comment to end of line", "a // note\nb", "10:a 10:b 0:"},
    {"comment on last line without line feed", "a // note", "10:a 0:"},
    {"single slash divides", "a/b", "10:a 5:/ 10:b 0:"},
    {"text ends at a zero byte", std::string("a\0b", 3), "10:a 0:"},
    {"unterminated string", "x \"abc", "10:x 29:abc"},
    {"zero byte ends a string early", std::string("\"a\0\"", 4), "29:a"},
    {"control byte in a name",
     "ab\x01"
     "c",
     "29:ab"},
    {"control byte alone", "\x1b", "29:"},
    {"control bytes inside a string are text", "\"\x01\x06\"", "1:\x01\x06 0:"},
    {"high bytes are name bytes", "\xc3\xa9t\xc3\xa9", "10:\xc3\xa9t\xc3\xa9 0:"},
};

class TokenizerTable : public ::testing::TestWithParam<Case> {};

TEST_P(TokenizerTable, GivesTheTokens) { EXPECT_EQ(Tokens(GetParam().input), GetParam().tokens); }

INSTANTIATE_TEST_SUITE_P(Scripts, TokenizerTable, ::testing::ValuesIn(kCases), CV_TABLE_NAMES);

TEST(Tokenizer, StartsWithTheErrorKindAndEmptyText) {
    // Before the first Next, current() is an Error token with empty text.
    const ILTokenizer tokens("a");
    EXPECT_EQ(tokens.current().kind, ILTokenKind::Error);
    EXPECT_TRUE(tokens.current().text.empty());
}

TEST(Tokenizer, StaysAtTheEnd) {
    ILTokenizer tokens("a");
    // Once End is reached, each further Next returns End again.
    tokens.Next();
    EXPECT_EQ(tokens.Next().kind, ILTokenKind::End);
    EXPECT_EQ(tokens.Next().kind, ILTokenKind::End);
}

}  // namespace

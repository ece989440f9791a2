// Questions on the terminal: the answers understood, and the default taken
// without a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "cvsetup/setup_prompt.h"
#include "cvsetup/tests/captured_stream.h"
#include "cvsetup/setup_texts.h"

namespace cv::setup {
namespace {

// Input from a text; output captured.
struct Streams {
    // fmemopen reads straight from inputText's buffer; inputText is declared first, so it exists
    // before the stream is opened and outlives it.
    explicit Streams(const std::string& input) : inputText(input) {
        in = ::fmemopen(inputText.data(), inputText.size(), "r");
        out = output.stream();
    }
    // Closes the input while inputText still exists; output closes in CapturedStream's own
    // destructor.
    ~Streams() { std::fclose(in); }
    std::string Output() { return output.Text(); }
    std::string inputText;
    cv::test::CapturedStream output;
    std::FILE* in;
    std::FILE* out;
};

struct AnswerCase {
    const char* input;
    bool ok;
};

class TerminalAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(TerminalAnswerTest, ReadsTheAnswer) {
    Streams streams(GetParam().input);
    // true makes the prompt act as on a terminal and read the answer from in.
    TerminalPrompt prompt(streams.in, streams.out, true);
    EXPECT_EQ(prompt.AskOkCancel(kPreviousInstallationText), GetParam().ok);
}

// An empty line, OK and y give OK; Cancel, n with spaces around it, maybe then cancel, and input
// that ends at once give Cancel, so end of input is never taken as the default on a terminal.
INSTANTIATE_TEST_SUITE_P(Answers, TerminalAnswerTest,
                         ::testing::Values(AnswerCase{"\n", true}, AnswerCase{"OK\n", true}, AnswerCase{"y\n", true},
                                           AnswerCase{"Cancel\n", false}, AnswerCase{" n \n", false},
                                           AnswerCase{"maybe\ncancel\n", false}, AnswerCase{"", false}));

TEST(TerminalPromptTest, WithoutATerminalTakesOkAndPrintsTheTextVerbatim) {
    Streams streams("cancel\n");
    TerminalPrompt prompt(streams.in, streams.out, false);
    // Without a terminal the answer is OK although the input says cancel.
    EXPECT_TRUE(prompt.AskOkCancel(kPreviousInstallationText));
    const std::string output = streams.Output();
    // The output is caption, colon and text, with the table's escaped character unchanged.
    EXPECT_NE(output.find("Cryvane Setup: Previous installation of Cryvane\xC2\xAE  was found. It`s recommended to "
                          "uninstall current version and then install the new one. Do you wish to continue?"),
              std::string::npos)
        << output;
}

TEST(TerminalPromptTest, WarningWaitsForEnterOnATerminal) {
    Streams streams("\nleft\n");
    TerminalPrompt prompt(streams.in, streams.out, true);
    // Warn on a terminal waits for Enter and consumes only that first line.
    prompt.Warn(kShellLibraryText);
    EXPECT_NE(streams.Output().find("Qt 6"), std::string::npos);
    char rest[8] = {};
    // The next read must still find left, so Warn read no further than one line.
    ASSERT_NE(std::fgets(rest, sizeof rest, streams.in), nullptr);
    EXPECT_STREQ(rest, "left\n");
}

}  // namespace
}  // namespace cv::setup

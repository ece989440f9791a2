// Questions and warnings on the terminal.
#include "cvsetup/setup_prompt.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "cvsetup/setup_texts.h"

namespace cv::setup {
namespace {

// One line of input without its end and blanks, lower case; false at the end of input.
bool ReadAnswer(std::FILE* in, std::string& answer) {
    // With a 64-byte buffer, a longer line is read in pieces, and AskOkCancel takes each piece as
    // a separate answer.
    char line[64];
    if (std::fgets(line, sizeof line, in) == nullptr) return false;
    answer = line;
    // Every blank is removed, not only the ends, so " o k " becomes "ok".
    std::erase_if(answer, [](unsigned char c) { return std::isspace(c) != 0; });
    std::transform(answer.begin(), answer.end(), answer.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return true;
}

}  // namespace

TerminalPrompt::TerminalPrompt(std::FILE* in, std::FILE* out, bool interactive)
    : in_(in), out_(out), interactive_(interactive) {}

TerminalPrompt TerminalPrompt::ForStandardStreams() {
    // Interactive only when standard input is a terminal; the questions and texts go to standard
    // error.
    return TerminalPrompt(stdin, stderr, ::isatty(STDIN_FILENO) == 1);
}

void TerminalPrompt::Show(int textId) {
    std::fprintf(out_, "%s: %s\n", SetupText(kCaptionText).data(), SetupText(textId).data());
}

bool TerminalPrompt::AskOkCancel(int textId) {
    Show(textId);
    if (!interactive_) {
        // Without a terminal, OK is taken so an unattended run goes on.
        std::fprintf(out_, "(no terminal to answer on: OK)\n");
        return true;
    }
    for (;;) {
        std::fprintf(out_, "[OK/Cancel] (OK): ");
        std::fflush(out_);
        std::string answer;
        // Input that closes on a terminal counts as Cancel, the opposite of the non-interactive
        // default.
        if (!ReadAnswer(in_, answer)) return false;  // input closed: nobody said OK
        // An empty line takes the default, OK.
        if (answer.empty() || answer == "ok" || answer == "o" || answer == "y" || answer == "yes") return true;
        // Any other answer shows the question again.
        if (answer == "cancel" || answer == "c" || answer == "n" || answer == "no") return false;
    }
}

void TerminalPrompt::Warn(int textId) {
    Show(textId);
    if (!interactive_) return;
    std::fprintf(out_, "[OK]: ");
    std::fflush(out_);
    std::string answer;
    // Any line, or the end of input, dismisses the warning; the answer itself is ignored.
    ReadAnswer(in_, answer);
}

}  // namespace cv::setup

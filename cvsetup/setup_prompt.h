#pragma once
// How the installer extension asks the user: an OK/Cancel question or a
// warning, each a string of its table under the caption (string 101). On a
// terminal the user answers; without one the default answer (OK) is taken
// and the text printed, so an unattended installation goes on.
#include <cstdio>

namespace cv::setup {

class SetupPrompt {
public:
    virtual ~SetupPrompt() = default;
    // True for OK.
    virtual bool AskOkCancel(int textId) = 0;
    virtual void Warn(int textId) = 0;
};

// Asks on `in`/`out` when `interactive` (stdin is a terminal), else prints
// the text on `out` and takes the default.
class TerminalPrompt : public SetupPrompt {
public:
    TerminalPrompt(std::FILE* in, std::FILE* out, bool interactive);
    // Standard input and standard error; interactive when stdin is a terminal.
    static TerminalPrompt ForStandardStreams();

    bool AskOkCancel(int textId) override;
    void Warn(int textId) override;

private:
    void Show(int textId);

    std::FILE* in_;
    std::FILE* out_;
    bool interactive_;
};

}  // namespace cv::setup

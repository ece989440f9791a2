#pragma once
// A program run on a pseudo-terminal of its own, as a person runs it from a
// shell: what it asks there ("[OK/Cancel]", "[OK]") is answered, and all it
// writes is kept.
#include <string>
#include <vector>

namespace cv::system_test {

struct TerminalRun {
    std::string output;  // standard output and error, as the terminal showed them
    int code = -1;       // the exit code; -1 when it had to be killed
    int questions = 0;   // OK/Cancel questions answered
};

// Runs `arguments` (searched in PATH), answering each OK/Cancel question with
// `answer` and each warning with Enter; killed (by its pid) after `seconds`.
TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& answer = "ok",
                          int seconds = 300);

}  // namespace cv::system_test

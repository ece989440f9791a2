// Running a program on a pseudo-terminal and answering its questions.
#include "tests/system/terminal_program.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace cv::system_test {
namespace {

// The exact text a question ends with. Matching is byte for byte on the collected output, so a
// prompt worded even slightly differently is not answered.
constexpr std::string_view kQuestion = "[OK/Cancel] (OK): ";
constexpr std::string_view kWarning = "[OK]: ";

}  // namespace

TerminalRun RunOnTerminal(const std::vector<std::string>& arguments, const std::string& answer, int seconds) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    TerminalRun run;
    int terminal = -1;
    // forkpty makes the new terminal the child's standard input, output and error, and gives the
    // parent the controlling side in `terminal`.
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) return run;
    if (child == 0) {
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    size_t answered = 0;  // output up to here has been answered
    for (;;) {
        pollfd ready{terminal, POLLIN, 0};
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(child, SIGKILL);
            break;
        }
        // The 200 ms poll keeps the deadline check running while the program stays silent; a
        // timeout or an interrupted poll just loops back to it.
        if (::poll(&ready, 1, 200) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) break;  // the program and all it started let go of the terminal
        run.output.append(buffer, size_t(n));
        // Scanning starts at `answered`, so a prompt already answered is not answered again when
        // later output is appended behind it.
        for (size_t at; (at = run.output.find('[', answered)) != std::string::npos;) {
            const std::string_view rest = std::string_view(run.output).substr(at);
            if (rest.starts_with(kQuestion)) {
                const std::string line = answer + "\n";
                (void)!::write(terminal, line.data(), line.size());
                ++run.questions;
                answered = at + kQuestion.size();
            } else if (rest.starts_with(kWarning)) {
                (void)!::write(terminal, "\n", 1);
                answered = at + kWarning.size();
            } else if (rest.size() >= kQuestion.size()) {
                // A '[' with at least a question's length after it is judged as not a prompt and
                // skipped, so each stray bracket is looked at once.
                answered = at + 1;  // some other bracket
            } else {
                // Fewer bytes than a question follow this '[', so the prompt may be split across
                // reads: with output ending in "[OK/Can", the loop waits for more instead of
                // skipping it.
                break;  // a prompt may still be coming
            }
        }
    }
    ::close(terminal);
    int status = 0;
    // A killed program does not exit normally, so `code` keeps its -1.
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return run;
    run.code = WEXITSTATUS(status);
    return run;
}

}  // namespace cv::system_test

// The options' services in the running program: programs of the program
// folder run by absolute path (never looked up on PATH) and awaited while the
// window stays painted but takes no input, the program's help and boxes.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <cerrno>

#include "cvhub/common/program_text.h"
#include "cvhub/options/general_options.h"
#include "platform/base/state_root.h"
#include "widgets/help_viewer.h"

extern char** environ;

namespace cv::hub {
namespace {

constexpr unsigned long kPollMilliseconds = 20;

bool RunProgramOfFolder(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    const std::string program = (ProgramFolder() / argv[0]).string();
    std::vector<char*> arguments;
    arguments.push_back(const_cast<char*>(program.c_str()));
    for (size_t i = 1; i < argv.size(); ++i) arguments.push_back(const_cast<char*>(argv[i].c_str()));
    arguments.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments.data(), environ) != 0) return false;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) return false;
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(kPollMilliseconds);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

OptionsServices DesktopOptionsServices() {
    OptionsServices services;
    services.runProgram = RunProgramOfFolder;
    services.openHelp = [](QWidget* owner, const std::string& helpFileKey, const std::string& topic) {
        volume::ShowHtmlHelp(owner, ProgramText(helpFileKey), topic, 0);
    };
    return services;
}

}  // namespace cv::hub

// The exports of libcvsetup.so, on the machine's own parts. No log: what the
// user must know goes to standard error or is asked on the terminal.
#include <dlfcn.h>

#include "cvsetup/cvsetup_api.h"
#include "cvsetup/setup_steps.h"
#include "cvsetup/shell_check.h"

namespace {

// The folder of this library: the installation being set up.
std::filesystem::path LibraryFolder() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&CvsetupFunc), &info) == 0 || info.dli_fname == nullptr) return {};
    std::error_code error;
    return std::filesystem::weakly_canonical(info.dli_fname, error).parent_path();
}

template <typename Step>
int WithMachineEnvironment(Step step) {
    cv::setup::TerminalPrompt prompt = cv::setup::TerminalPrompt::ForStandardStreams();
    cv::setup::ManagerServiceControl services;
    cv::setup::SetupEnvironment environment;
    environment.prompt = &prompt;
    environment.services = &services;
    environment.shellMajorVersion = cv::setup::ShellLibraryMajorVersion;
    environment.ownFolder = LibraryFolder();
    return step(environment);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int CvsetupNeedRestart(void) {
    return WithMachineEnvironment(cv::setup::NeedRestart);
}

extern "C" __attribute__((visibility("default"))) int CvsetupFunc(void) {
    return WithMachineEnvironment(cv::setup::RunSetup);
}

extern "C" __attribute__((visibility("default"))) uint32_t CvsetupSysIni(void) {
    return cv::setup::InstalledProgramAttributes();
}

// Steps 2 and 3 of CvsetupFunc alone, for the `cvsetup stop` of a package's
// removal scripts.
extern "C" __attribute__((visibility("default"))) int CvsetupStopRunning(void) {
    return WithMachineEnvironment(cv::setup::StopRunning);
}

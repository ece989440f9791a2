// The installer extension's questions and steps.
#include "cvsetup/setup_steps.h"

#include <system_error>

#include "cvsetup/install_folder.h"
#include "cvsetup/setup_texts.h"
#include "cvsetup/shell_check.h"
#include "cvsetup/program_close.h"

namespace cv::setup {
namespace {

// A recorded installation other than the one being installed, whose main
// program exists.
bool PreviousInstallationFound(const std::filesystem::path& ownFolder) {
    const std::optional<std::filesystem::path> folder = ReadInstallFolder();
    // No record, or a recorded folder without its main program, means no previous installation.
    if (!folder || FileAttributes(MainProgramPath(*folder)) == kInvalidAttributes) return false;
    std::error_code error;
    // When the two paths cannot be compared, equivalent answers false, so the recorded folder
    // counts as another installation and the user is asked.
    return !std::filesystem::equivalent(*folder, ownFolder, error);
}

}  // namespace

// 1 exactly when the host socket accepts a connection.
int NeedRestart(const SetupEnvironment& environment) { return environment.driverHostRuns() ? 1 : 0; }

int StopRunning(const SetupEnvironment& environment) {
    // Nothing is stopped unless the map says no disk is mounted; kSome warns the user and kUnknown
    // prints a line, and both return 0.
    switch (environment.mountedDisks()) {
        case MountedDisks::kSome: environment.prompt->Warn(kDisksMountedText); return 0;
        case MountedDisks::kUnknown:
            std::fprintf(environment.errors,
                         "cvsetup: the driver runs but does not say which disks are mounted; nothing was stopped\n");
            return 0;
        case MountedDisks::kNone: break;
    }
    // The results are ignored: programs or services left running are only named on `errors`, and
    // the answer is still 1.
    CloseRunningPrograms(environment.pause, environment.errors);
    StopServices(*environment.services, environment.pause, environment.errors);
    return 1;
}

int RunSetup(const SetupEnvironment& environment) {
    if (PreviousInstallationFound(environment.ownFolder) &&
        !environment.prompt->AskOkCancel(kPreviousInstallationText)) {
        return 0;
    }
    if (StopRunning(environment) == 0) return 0;
    const std::optional<int> major = environment.shellMajorVersion();
    // A missing version (nullopt) or a major below kRequiredShellMajor warns the user and stops
    // the installation.
    if (major && *major >= kRequiredShellMajor) return 1;
    environment.prompt->Warn(kShellLibraryText);
    return 0;
}

uint32_t InstalledProgramAttributes() {
    const std::optional<std::filesystem::path> folder = ReadInstallFolder();
    // No record gives kInvalidAttributes; otherwise the main program's attributes, which are also
    // invalid when that program is missing.
    return folder ? FileAttributes(MainProgramPath(*folder)) : kInvalidAttributes;
}

}  // namespace cv::setup

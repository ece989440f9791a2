#pragma once
// The installer extension's work, on an environment the exports fill with
// the machine's own parts and the tests with stand-ins.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>

#include "cvsetup/driver_state.h"
#include "cvsetup/poll_wait.h"
#include "cvsetup/service_stopping.h"
#include "cvsetup/setup_prompt.h"

namespace cv::setup {

struct SetupEnvironment {
    SetupPrompt* prompt = nullptr;
    ServiceControl* services = nullptr;
    Pause pause = PollInterval;
    std::function<std::optional<int>()> shellMajorVersion;
    std::function<MountedDisks()> mountedDisks = ReadMountedDisks;
    std::function<bool()> driverHostRuns = DriverHostRuns;
    // The folder being installed: a recorded installation elsewhere is a previous one.
    std::filesystem::path ownFolder;
    std::FILE* errors = stderr;
};

// 1 when the driver host runs (a restart is needed), else 0.
int NeedRestart(const SetupEnvironment& environment);

// 1 = go on, 0 = stop: the previous installation question, then
// StopRunning's work, then the shell library check.
int RunSetup(const SetupEnvironment& environment);

// Refuses (0, nothing stopped, string 103) while a disk is mounted; else
// closes the management programs and stops the services, and answers 1.
int StopRunning(const SetupEnvironment& environment);

// The attribute word of the recorded installation's main program;
// kInvalidAttributes when none is recorded or it is missing.
uint32_t InstalledProgramAttributes();

}  // namespace cv::setup

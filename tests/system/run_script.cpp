/*
 * Runs this source tree's scripts/run.sh as root with only the environment sudo would give it, and
 * returns its combined output and exit code. LaunchedProcess reads the management program's
 * process id from that output, and StopScriptServices undoes what the script started. RunScript
 * builds a single command of timeout and env -i. The script therefore sees a fixed PATH, HOME and
 * the skip-build flag, plus the caller, display and state root only when they are given.
 */
#include "tests/system/run_script.h"

#include <cstdlib>
#include <regex>
#include <vector>

#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/mount_manager.h"
#include "platform/mountmgr/stale_cleanup.h"
#include "platform/services/service_manager.h"
#include "tests/system/child_process.h"
#include "tests/support/build_paths.h"

namespace cv::system_test {

ScriptRun RunScript(const std::string& caller, const std::string& display) {
    const char* root = std::getenv("CRYVANE_ROOT");
    // timeout ends the script with TERM after 300 seconds and sends KILL 10 seconds later. env -i
    // clears every inherited variable, so nothing from the test's environment reaches the script.
    std::vector<std::string> command = {"timeout",
                                        "-k",
                                        "10",
                                        "300",
                                        "env",
                                        "-i",
                                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                        "HOME=/root",
                                        "CRYVANE_RUN_SKIP_BUILD=1"};
    if (!caller.empty()) command.push_back("SUDO_USER=" + caller);
    if (!display.empty()) command.insert(command.end(), {"DISPLAY=" + display, "XAUTHORITY=/dev/null"});
    // CRYVANE_ROOT is passed only when the test has it set; unset, the script gets none.
    if (root != nullptr) command.push_back(std::string("CRYVANE_ROOT=") + root);
    command.push_back(cv::testing::SourceDir() + "/scripts/run.sh");
    ScriptRun run;
    std::string errors;
    run.code = RunProgram(command, &run.output, &errors);
    // The standard error text is appended after the standard output, so a failed assertion shows
    // both in one string.
    run.output += errors;
    return run;
}

pid_t LaunchedProcess(const std::string& output) {
    std::smatch match;
    const std::regex process("\\(process ([0-9]+)\\)");
    // The first match wins: "started (process 4242)" gives 4242, and output without such a mark
    // gives 0.
    return std::regex_search(output, match, process) ? pid_t(std::stol(match[1])) : 0;
}

void StopScriptServices() {
    svc::ServiceStatus status;
    svc::Stop("cvguard", status);
    svc::Stop("cvdrv", status);
    // Stale mounts are cleaned after both services are asked to stop; the stop results in status
    // are not checked.
    CleanupStaleMounts(MountManager::DefaultDrivesFolder(), DiskExport::DefaultFolder());
}

}  // namespace cv::system_test

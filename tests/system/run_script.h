#pragma once
// scripts/run.sh as a user runs it through sudo: "sudo CRYVANE_ROOT=<root>
// scripts/run.sh" from their desktop. sudo itself is not run (it would need a
// sudoers rule for the test's user on the machine); the script gets what
// sudo gives it: root, a reset environment, SUDO_USER naming the caller, and
// the state root given on the command line. Whatever a desktop has beyond
// that (DISPLAY) is given as the caller's session would give it.
#include <sys/types.h>

#include <string>

namespace cv::system_test {

struct ScriptRun {
    std::string output;  // standard output and error
    int code = -1;
};

// Runs the script of this source tree (no package installation, no build)
// for `caller` under the current $CRYVANE_ROOT; `caller` empty: from a root
// shell, without sudo; `display` empty: none.
// Bounded: the script is ended after five minutes.
ScriptRun RunScript(const std::string& caller, const std::string& display);

// The management program's process named in the script's last lines (0: none).
pid_t LaunchedProcess(const std::string& output);

// Stops the services the script started under the current state root and
// takes down what their disks left mounted.
void StopScriptServices();

}  // namespace cv::system_test

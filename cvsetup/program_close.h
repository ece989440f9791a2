#pragma once
// Closing the remote-administration agent's tray: a program outside this
// system that listens on "run/cryvane/hub/<uid>/cvnrcs-tray.sock" and speaks
// the management program's 12-byte records. A tray of any user is found
// when a connection to its socket succeeds; it is asked to close with the
// record {0x0111, 1302, 0} and watched until its socket no longer answers.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cvsetup/poll_wait.h"

namespace cv::setup {

inline constexpr const char* kTraySocketName = "cvnrcs-tray.sock";

// The sockets of running trays (one per user at most).
std::vector<std::filesystem::path> FindTrays();

// Asks every running tray once to close and waits for them all; one that is
// still there after the wait is named on `errors`. True when none is left.
bool CloseTrays(const Pause& pause, std::FILE* errors);

}  // namespace cv::setup

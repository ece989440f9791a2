#pragma once
// Closing the management programs that run (cvhub, one per user at most)
// before their installation goes: each is found where it takes messages, its
// socket in that user's run folder (HubSocketOf), and a connection there
// succeeds; it is asked to close with the control request {0xC000, 0, 2}
// (close when nothing is mounted) and watched until its socket no longer
// answers.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "cvsetup/poll_wait.h"

namespace cv::setup {

// The sockets of running management programs.
std::vector<std::filesystem::path> FindRunningPrograms();

// Asks every running program once to close and waits for them all; one that
// is still there after the wait is named on `errors`. True when none is left.
bool CloseRunningPrograms(const Pause& pause, std::FILE* errors);

}  // namespace cv::setup

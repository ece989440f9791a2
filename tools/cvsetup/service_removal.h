#pragma once
// Stopping the services cvsetup started, and removing their registrations:
// the mount service first (its stop dismounts every disk), then the driver
// host. A service that is not registered or does not run counts as done.
#include <string>
#include <vector>

namespace cv::setup {

// Stops the mount service and the driver host; one line per failure (empty: both stopped).
std::vector<std::string> StopServices();
// Stops them, then removes both registrations; one line per failure.
std::vector<std::string> RemoveServices();

}  // namespace cv::setup

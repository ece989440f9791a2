#pragma once
// Error boxes of worker threads: queued to the GUI thread, so a worker never
// waits for the user (and whoever stops the worker never waits for a box).
#include <string>

namespace cv::hub {

// Shows an error box with the product caption later on the GUI thread;
// nothing without an application object.
void PostErrorBox(const std::string& text);

}  // namespace cv::hub

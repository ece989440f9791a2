// The installer extension's bounded polling.
#include "cvsetup/poll_wait.h"

#include <chrono>
#include <thread>

namespace cv::setup {

void PollInterval() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

// The first check runs at once and each later one follows a pause: at most kPollLimit checks and
// kPollLimit - 1 pauses.
bool PollUntil(const std::function<bool()>& done, const Pause& pause) {
    for (int poll = 0; poll < kPollLimit; ++poll) {
        if (poll > 0) pause();
        if (done()) return true;
    }
    return false;
}

}  // namespace cv::setup

#pragma once
// One enrolment tool per user: the first start creates the event
// "Local\CVENROLL_EVENT_A36D6G78H" and holds it; a later start finds it and
// ends at once without a window.
#include <memory>

namespace cv::sync {
class NamedEvent;
}

namespace cv::enroll {

inline constexpr const char* kInstanceEvent = "Local\\CVENROLL_EVENT_A36D6G78H";

// The held event when this is the only instance; null when another runs.
std::shared_ptr<cv::sync::NamedEvent> ClaimSingleInstance();

}  // namespace cv::enroll

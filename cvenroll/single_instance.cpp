#include "cvenroll/single_instance.h"

#include "platform/sync/named_objects.h"

namespace cv::enroll {

// Finding the event open, or CreateEvent reporting it already existed, means another instance
// holds it.
std::shared_ptr<cv::sync::NamedEvent> ClaimSingleInstance() {
    if (cv::sync::OpenEvent(kInstanceEvent) != nullptr) return nullptr;
    bool existed = false;
    auto event = cv::sync::CreateEvent(kInstanceEvent, false, false, &existed);
    return existed ? nullptr : event;
}

}  // namespace cv::enroll

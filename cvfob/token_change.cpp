/*
 * Builds the event name from the plug-in file and returns whatever CreateEvent gives, null
 * included, logging only the failure.
 */
#include "cvfob/token_change.h"

#include "cvfob/token_logger.h"

namespace cvfob {

std::shared_ptr<cv::sync::NamedEvent> OpenTokenChangeEvent(const std::string& plugin) {
    auto event = cv::sync::CreateEvent("Global\\CvfobEvent" + plugin, true, false);
    if (!event) {
        CVFOB_LOG("Failed to create event\n");
    }
    return event;
}

}  // namespace cvfob

#pragma once
// The token-change signal of a plug-in: the machine-wide manual-reset event
// "Global\CvfobEvent" + the plug-in file, pulsed by the serving process's
// device-change thread whenever the plug-in's token list changes. Any
// process of any user may wait on it.
#include <memory>
#include <string>

#include "platform/sync/named_objects.h"

namespace cvfob {

// Creates or opens the event (unsignalled when created); null, logged
// "Failed to create event", when it cannot be had.
std::shared_ptr<cv::sync::NamedEvent> OpenTokenChangeEvent(const std::string& plugin);

}  // namespace cvfob

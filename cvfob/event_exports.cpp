// The token-change event of a plug-in.
#include <string>

#include "cvfob/cvfob_api.h"
#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"
#include "platform/sync/named_objects.h"

CVFOB_API CvtStatus CvfobCreateEvent(std::shared_ptr<cv::sync::NamedEvent>* event, const char* plugin) {
    if (cvfob::Library().initFailed) {
        return CVT_ERROR;
    }
    if (event == nullptr || plugin == nullptr || *plugin == '\0') {
        return CVT_BAD_PARAMETER;
    }
    auto created = cv::sync::CreateEvent(std::string("Global\\CvfobEvent") + plugin, true, false);
    if (!created) {
        CVFOB_LOG("Failed to create event\n");
        return CVT_ERROR;
    }
    *event = std::move(created);
    return CVT_OK;
}

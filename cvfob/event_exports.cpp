// The token-change event of a plug-in.
#include "cvfob/cvfob_api.h"
#include "cvfob/library_state.h"
#include "cvfob/token_change.h"

// A failed library start is reported before the arguments are checked. On failure the caller's
// pointer is left as it was.
CVFOB_API CvtStatus CvfobCreateEvent(std::shared_ptr<cv::sync::NamedEvent>* event, const char* plugin) {
    if (cvfob::Library().initFailed) {
        return CVT_ERROR;
    }
    if (event == nullptr || plugin == nullptr || *plugin == '\0') {
        return CVT_BAD_PARAMETER;
    }
    auto created = cvfob::OpenTokenChangeEvent(plugin);
    if (!created) {
        return CVT_ERROR;
    }
    *event = std::move(created);
    return CVT_OK;
}

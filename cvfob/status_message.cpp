/*
 * Shows a failed status's translated text in an error box when the flags ask for one, and logs it
 * where no box can be shown.
 */
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/status_box.h"
#include "cvfob/status_texts.h"

namespace cvfob {

void ReportStatus(void* parent, CvtStatus status, uint32_t flags, const char* exportName) {
    if (status == CVT_OK || status == CVT_CANCELLED || (flags & CVFOB_OP_SHOW_ERROR) == 0) {
        return;
    }
    const char* text = TranslateString(StatusText(status));
    if (!ShowErrorBox(parent, exportName, text)) {
        CVFOB_LOG("%s: %s\n", exportName, text);
    }
}

}  // namespace cvfob

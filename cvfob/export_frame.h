#pragma once
// The frame every export runs its work in: nothing when the library could
// not start, the global mutex held for the whole work and released on every
// way out, and no exception leaving the library.
#include "cvfob/device_handle.h"
#include "cvfob/global_lock.h"
#include "cvfob/library_state.h"
#include "cvfob/token_logger.h"

namespace cvfob {

// 2 when the library did not start, the mutex cannot be had or the work
// throws (logged with the export's name); else the work's status.
template <typename Work>
CvtStatus RunUnderMutex(const char* exportName, Work work) {
    if (Library().initFailed) {
        return CVT_ERROR;
    }
    try {
        GlobalLock lock(Library().mutex.get());
        return lock.acquired() ? work() : CVT_ERROR;
    } catch (...) {
        CVFOB_LOG("%s: unknown exception caught\n", exportName);
        return CVT_ERROR;
    }
}

// The same for an export on a handle: 4 for a NULL handle.
template <typename Work>
CvtStatus RunOnHandle(const char* exportName, CvfobHandle handle, Work work) {
    if (handle == nullptr && !Library().initFailed) {
        return CVT_BAD_PARAMETER;
    }
    return RunUnderMutex(exportName, [&] { return work(*handle); });
}

// The status message box of an export, after its work (and the mutex) are
// done: shown for statuses other than 0 and 1 when the flags ask for it, and
// only logged in a process without a QApplication.
void ReportStatus(void* parent, CvtStatus status, uint32_t flags, const char* exportName);

}  // namespace cvfob

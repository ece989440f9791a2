/*
 * RunWorkerPattern makes one server exchange through CallAndParse, either directly or inside a
 * worker thread while the busy dialog polls a done flag. When the token is not inserted and the
 * flags ask to wait, a successful wait repeats the whole exchange. Each exchange gets a fresh
 * locked reply buffer of the largest message size, and the parser turns the reply bytes into the
 * status; a reply it rejects becomes CVT_ERROR.
 */
#include "cvfob/worker_pattern.h"

#include <atomic>
#include <system_error>
#include <thread>

#include "cvfob/busy_dialog.h"
#include "cvfob/call_server.h"
#include "cvfob/gui_thread.h"
#include "cvfob/insertion_wait.h"

namespace cvfob {

namespace {

// One exchange and its check; the reply stays in locked memory.
CvtStatus CallAndParse(CvfobHandleData& handle, std::span<const uint8_t> request, const ReplyParser& parse) {
    cv::mem::LockedBuffer reply(kMaxMessage);
    if (!reply.valid()) {
        CVFOB_LOG("Memory lock failed\n");
        return CVT_NO_MEMORY;
    }
    size_t length = 0;
    const CvtStatus called = CallServer(&handle, request.data(), request.size(), reply.data(), reply.size(), &length);
    if (called != CVT_OK) {
        return called;
    }
    // Only the length actually received goes to the parser, so a short reply fails its exact-size
    // check.
    return parse({reply.data(), length}).value_or(CVT_ERROR);
}

// The exchange in a worker thread while the busy dialog shows; the calling
// thread keeps the mutex.
CvtStatus CallInWorker(CvfobHandleData& handle, void* parent, std::span<const uint8_t> request,
                       const ReplyParser& parse) {
    // done is atomic because the GUI thread polls it while the worker sets it; status is read only
    // after join, which orders the worker's write before that read.
    std::atomic<bool> done{false};
    CvtStatus status = CVT_ERROR;
    std::thread worker;
    try {
        // The lambda captures locals by reference; they outlive the thread because every path
        // after a successful start joins it.
        worker = std::thread([&] {
            status = CallAndParse(handle, request, parse);
            done = true;
        });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to create thread\n");
        return CVT_ERROR;
    }
    // The dialog's own return value is not used; join below waits for the worker whatever the
    // dialog did.
    RunOnGuiThread([&] { return ShowBusyDialog(static_cast<QWidget*>(parent), [&] { return done.load(); }); });
    // A cancelled dialog does not stop the operation: its result is what happened.
    worker.join();
    return status;
}

}  // namespace

CvtStatus RunWorkerPattern(CvfobHandleData& handle, void* parent, uint32_t flags, std::span<const uint8_t> request,
                           const ReplyParser& parse) {
    for (;;) {
        const CvtStatus result = (flags & CVFOB_OP_THREAD) != 0 ? CallInWorker(handle, parent, request, parse)
                                                                : CallAndParse(handle, request, parse);
        // Example: with CVFOB_OP_WAIT_TOKEN set, the first call gives NOT_INSERTED, the wait gives
        // OK, and the second call gives OK, so the loop runs twice and returns OK; a wait with any
        // other status returns that status.
        if (result == CVT_NOT_INSERTED) {
            CVFOB_LOG("No tokens were inserted\n");
            if ((flags & CVFOB_OP_WAIT_TOKEN) == 0) {
                return result;
            }
            CVFOB_LOG("Waiting for insertion...\n");
            const CvtStatus waited = WaitForTokenInsertion(handle, parent);
            if (waited == CVT_OK) {
                continue;
            }
            return waited;
        }
        if (result != CVT_OK) {
            CVFOB_LOG("Some error happened: %d\n", result);
        }
        return result;
    }
}

}  // namespace cvfob

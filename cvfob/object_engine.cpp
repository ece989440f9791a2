/*
 * Runs a read, write or delete of a token object in a retry loop. Each pass looks up the object's
 * flag word and then does one of two things: it asks the user something (confirmation, token
 * initialisation or PIN) and starts over, or it makes the server call. CallServerFor builds the
 * wire request and calls either directly or from a worker thread while the GUI thread shows the
 * busy dialog. TakeReply turns the raw reply into the record's status and, for reads, into its
 * data. The flags confirmed and initialized carry across passes, so each of those steps happens at
 * most once per operation.
 */
#include "cvfob/object_engine.h"

#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "cvfob/busy_dialog.h"
#include "cvfob/call_server.h"
#include "cvfob/device_handle.h"
#include "cvfob/gui_thread.h"
#include "cvfob/init_token.h"
#include "cvfob/pin_cache.h"
#include "cvfob/reply_parsers.h"
#include "cvfob/token_logger.h"
#include "cvfob/user_questions.h"

namespace cvfob {

namespace {

// Keeps only the low 32 bits so the address fits the log's %08X.
unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

// Takes a reply into the record: its status, and for a read the reply's
// head, the object's size and as much of its data as the buffer holds.
CvtStatus TakeReply(OperationRecord& record, std::span<const uint8_t> reply) {
    // Every reply starts with at least a status, so a shorter one is an error.
    if (reply.size() < sizeof(StatusReply)) {
        CVFOB_LOG("Error: read %zu bytes while waiting for not less than 4\n", reply.size());
        return CVT_ERROR;
    }
    if (record.command != CVT_CMD_READOBJECT) {
        const std::optional<StatusReply> status = ParseFixedReply<StatusReply>(reply);
        if (!status) {
            CVFOB_LOG("Reply of %zu bytes where 4 were expected\n", reply.size());
            return CVT_ERROR;
        }
        return status->status;
    }
    const std::optional<ReadReply> read = ParseReadReply(reply);
    if (!read) {
        CVFOB_LOG("Reply of %zu bytes does not match the size it reports\n", reply.size());
        return CVT_ERROR;
    }
    // fullSize is the object's size as the reply states it, set even when the buffer is smaller,
    // so a read with a size-0 buffer still learns the size.
    std::memcpy(record.replyHead, reply.data(), sizeof record.replyHead);
    record.fullSize = read->fullSize;
    CopyReadData(*read, record.buffer);
    return read->status;
}

// CallOperationServer: one exchange for the record, whose wire request was
// built beforehand under the mutex.
void CallOperationServer(OperationRecord& record, const cv::mem::LockedBuffer& request) {
    CVFOB_LOG("Performing operation - thread or direct call\n");
    CVFOB_LOG("Use pin%c\n", record.usePin ? '+' : '-');
    // Only a read's reply carries more than a status; it stays in locked memory.
    cv::mem::LockedBuffer reply(record.command == CVT_CMD_READOBJECT ? kMaxMessage : sizeof(StatusReply));
    if (!reply.valid()) {
        CVFOB_LOG("Memory lock failed\n");
        record.status = CVT_NO_MEMORY;
        return;
    }
    CVFOB_LOG("Calling server: BufferOut=0x%08X, Size=0x%08X\n", Low32(record.buffer.data()),
              static_cast<unsigned>(record.buffer.size()));
    // length receives the number of reply bytes actually written; only those bytes are parsed.
    size_t length = 0;
    const CvtStatus called =
        CallServer(record.handle, request.data(), request.size(), reply.data(), reply.size(), &length);
    // A failed exchange keeps its own status, and the reply is not looked at.
    if (called != CVT_OK) {
        CVFOB_LOG("Server call failed with status %d\n", called);
        record.status = called;
        return;
    }
    record.status = TakeReply(record, {reply.data(), length});
    CVFOB_LOG("Server call succeeded with result %d\n", record.status);
}

// The call, directly or in a worker thread behind the busy dialog; the real
// result counts, whatever became of the dialog.
CvtStatus CallServerFor(OperationRecord& record) {
    // The request is built before any thread starts. The worker captures it by reference, which is
    // valid because of the join below.
    cv::mem::LockedBuffer request;
    if (!BuildWireRequest(record, request)) {
        CVFOB_LOG("Memory lock failed\n");
        return CVT_NO_MEMORY;
    }
    if ((record.operationFlags & CVFOB_OP_THREAD) == 0) {
        CVFOB_LOG("Calling directly\n");
        CallOperationServer(record, request);
        return record.status;
    }
    CVFOB_LOG("Launching a separate thread\n");
    // done is atomic because the worker sets it while the dialog on the GUI thread polls it.
    std::atomic<bool> done{false};
    std::thread worker;
    try {
        worker = std::thread([&] {
            CallOperationServer(record, request);
            done = true;
        });
    } catch (const std::system_error&) {
        CVFOB_LOG("Failed to launch thread\n");
        return CVT_ERROR;
    }
    CVFOB_LOG("Showing progress for user... Waiting for thread\n");
    // The dialog's result is ignored. The join waits for the call whatever the user did, and
    // record.status is the answer.
    RunOnGuiThread([&] { return ShowBusyDialog(static_cast<QWidget*>(record.parent), [&] { return done.load(); }); });
    CVFOB_LOG("Checking thread: waiting...\n");
    // The join must come before return, because the worker refers to record, request and done on
    // this stack.
    worker.join();
    return record.status;
}

bool MayAsk(const OperationRecord& record) { return (record.operationFlags & CVFOB_OP_ASK_USER) != 0; }

}  // namespace

CvtStatus ExecuteOperation(OperationRecord& record) {
    const bool write = record.command == CVT_CMD_WRITEOBJECT;
    CvfobHandleData& handle = *record.handle;
    bool confirmed = false;  // the user agreed to replace or delete the object
    bool initialized = false;
    bool pinForced = false;  // the plug-in asked for a PIN the flags did not
    for (;;) {
        CVFOB_LOG("Obtaining object flags...\n");
        uint32_t stored = 0;
        // The lookup runs without SHOW_ERROR so it shows no box of its own; the export reports the
        // final status.
        const CvtStatus found = CvfobGetObjectFlags(record.handle, record.parent, record.object, &stored,
                                                    record.operationFlags & ~CVFOB_OP_SHOW_ERROR);
        const bool exists = found == CVT_OK;
        // A failed lookup ends the operation, except for a write to a token that is uninitialised
        // or lacks the object; that write goes on to create it.
        if (!exists && !(write && (found == CVT_NOT_INITIALIZED || found == CVT_NOT_FOUND))) {
            CVFOB_LOG("Failed to obtain object flags with status %d\n", found);
            return found;
        }
        // A read takes the stored flags; a write keeps the flags the caller wants written.
        if (exists && !write) {
            record.objectFlags = stored;
        }
        CVFOB_LOG("Object flags: 0x%08X\n", record.objectFlags);
        // Only an existing object is confirmed, and only once. The loop then looks at the object
        // again before acting.
        if (exists && !confirmed && (record.operationFlags & CVFOB_OP_CONFIRM) != 0 && record.question != nullptr) {
            CVFOB_LOG("Asking user for confirmation...\n");
            if (AskConfirmation(record.parent, record.question) != CVT_OK) {
                CVFOB_LOG("User canceled operation\n");
                return CVT_CANCELLED;
            }
            confirmed = true;
            continue;
        }
        if (write && found == CVT_NOT_INITIALIZED) {
            // A token that is still uninitialised after one initialisation returns its status
            // instead of looping.
            if (initialized) {
                return found;
            }
            if (const CvtStatus init = InitializeOnDemand(record.handle, record.parent, record.operationFlags);
                init != CVT_OK) {
                return init;
            }
            initialized = true;
            continue;
        }
        // Writes and deletes always need the PIN. A read needs it only when the object's flags say
        // so, or after the server refused it.
        const bool pinNeeded = pinForced || write || record.command == CVT_CMD_DELETEOBJECT ||
                               (record.objectFlags & CVT_OBJ_PIN_REQUIRED) != 0;
        if (pinNeeded && !PinEntered(handle)) {
            if (!MayAsk(record)) {
                CVFOB_LOG("Operation failed: Pin is required, but 'ask user' flag is not set\n");
                return CVT_PIN_REQUIRED;
            }
            CVFOB_LOG("Pin is required. Asking user for pin.\n");
            if (const CvtStatus asked = AskPin(handle, record.parent); asked != CVT_OK) {
                CVFOB_LOG("Error asking user for pin\n");
                return asked;
            }
            continue;
        }
        record.usePin = pinNeeded;
        const CvtStatus result = CallServerFor(record);
        // On a PIN refusal the cached PIN is dropped and pinForced makes the next pass ask for
        // one. Without ASK_USER the refusal is returned as it is.
        if (result == CVT_PIN_REQUIRED || result == CVT_WRONG_PIN) {
            CVFOB_LOG(result == CVT_PIN_REQUIRED ? "Operation failed: Pin is required\n"
                                                 : "Operation failed: pin is incorrect\n");
            if (!MayAsk(record)) {
                return result;
            }
            ForgetPin(handle);
            pinForced = true;
            continue;
        }
        if (result != CVT_OK) {
            CVFOB_LOG("Operation failed with status %d\n", result);
        }
        return result;
    }
}

}  // namespace cvfob

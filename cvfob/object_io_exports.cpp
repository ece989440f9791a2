// Reading, writing and deleting token objects.
#include "cvfob/cvfob_api.h"
#include "cvfob/export_frame.h"
#include "cvfob/layer_messages.h"
#include "cvfob/object_engine.h"
#include "cvfob/pin_cache.h"

using namespace cvfob;

namespace {

// Keeps only the low 32 bits so the address fits the log's %08X.
unsigned Low32(const void* pointer) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(pointer)); }

// Fills the record's common fields, runs the engine under the mutex and shows
// the status box afterwards. finish runs under the mutex as well, also when
// the engine failed. A record the export found bad (refused) does not run.
template <typename Finish>
CvtStatus PerformOperation(const char* exportName, OperationRecord& record, CvfobHandle handle, void* parent,
                           const char* object, uint32_t flags, CvtStatus refused, Finish finish) {
    CVFOB_LOG("Locking mutex...\n");
    const CvtStatus status = RunOnHandle(exportName, handle, [&](CvfobHandleData& device) {
        CVFOB_LOG("Mutex locked\n");
        // A record the export refused, or a null object name, returns before any field is filled.
        // An earlier refusal status takes precedence over the null-name check.
        if (refused != CVT_OK || object == nullptr) {
            return refused != CVT_OK ? refused : CVT_BAD_PARAMETER;
        }
        record.handle = handle;
        record.parent = parent;
        // The engine runs without SHOW_ERROR, so the status box comes only from ReportStatus once
        // RunOnHandle has returned.
        record.operationFlags = flags & ~CVFOB_OP_SHOW_ERROR;
        CopyCut(record.token, device.currentToken);
        CopyCut(record.object, object);
        CVFOB_LOG(
            "Performing operation: Command=%u, Handle=0x%08X, OperationFlags=0x%08X, TokenName=<%s>, "
            "ObjectName=<%s>\n",
            record.command, Low32(handle), record.operationFlags, record.token, record.object);
        CvtStatus result = CVT_ERROR;
        // An exception from the engine leaves result at CVT_ERROR and does not cross the C
        // boundary; finish still runs.
        try {
            result = ExecuteOperation(record);
        } catch (...) {
            CVFOB_LOG("Unknown exception when performing operation caught\n");
        }
        finish();
        return result;
    });
    ReportStatus(parent, status, flags, exportName);
    return status;
}

}  // namespace

CVFOB_API CvtStatus CvfobReadObject(CvfobHandle handle, void* parent, const char* object, void* buffer, int bufferSize,
                                    int* size, uint32_t* objectFlags, uint32_t flags) {
    CVFOB_LOG("Reading object: ObjectName=<%s>, OperationFlags=0x%08X, Buffer=0x%08X, BuffSize=0x%08X\n",
              object != nullptr ? object : "", flags, Low32(buffer), static_cast<unsigned>(bufferSize));
    // A negative size, or a null buffer with a positive size, is refused. A null buffer with size
    // 0 is allowed.
    const bool bad = bufferSize < 0 || (buffer == nullptr && bufferSize > 0);
    OperationRecord record;
    record.command = CVT_CMD_READOBJECT;
    // A size of 0 asks for the object's size only: nothing is written.
    if (!bad) record.buffer = {static_cast<uint8_t*>(buffer), static_cast<size_t>(bufferSize)};
    // The flag word goes in and out: a read that fails hands it back as it came.
    if (objectFlags != nullptr) record.objectFlags = *objectFlags;
    // finish writes the size and the flag word back whether or not the read succeeded.
    return PerformOperation("CvfobReadObject", record, handle, parent, object, flags, bad ? CVT_BAD_PARAMETER : CVT_OK,
                            [&] {
                                if (size != nullptr) *size = static_cast<int>(record.fullSize);
                                if (objectFlags != nullptr) *objectFlags = record.objectFlags;
                            });
}

CVFOB_API CvtStatus CvfobWriteObject(CvfobHandle handle, void* parent, const char* object, const void* data, int size,
                                     uint32_t objectFlags, uint32_t flags) {
    CVFOB_LOG("Writing object: ObjectName=<%s>, OperationFlags=0x%08X\n", object != nullptr ? object : "", flags);
    CvtStatus refused = CVT_OK;
    // A negative size or null data with a positive size is a bad parameter. An object over
    // kMaxWriteData gets CVT_ERROR, because the whole object must go in one request.
    if (size < 0 || (data == nullptr && size > 0)) {
        refused = CVT_BAD_PARAMETER;
    } else if (static_cast<size_t>(size) > kMaxWriteData) {
        CVFOB_LOG("An object of %d bytes does not fit one request of %zu bytes\n", size, kMaxMessage);
        refused = CVT_ERROR;
    }
    OperationRecord record;
    record.command = CVT_CMD_WRITEOBJECT;
    record.objectFlags = objectFlags;
    // The engine asks this only for an existing object, and only with CVFOB_OP_CONFIRM.
    record.question = kRewriteQuestion;
    if (refused == CVT_OK) record.data = {static_cast<const uint8_t*>(data), static_cast<size_t>(size)};
    return PerformOperation("CvfobWriteObject", record, handle, parent, object, flags, refused, [] {});
}

CVFOB_API CvtStatus CvfobDeleteObject(CvfobHandle handle, void* parent, const char* object, uint32_t flags) {
    CVFOB_LOG("Deleting object: ObjectName=<%s>, OperationFlags=0x%08X\n", object != nullptr ? object : "", flags);
    OperationRecord record;
    // A delete carries only the object name and the question; it has no data and no flag word.
    record.command = CVT_CMD_DELETEOBJECT;
    record.question = kDeleteQuestion;
    return PerformOperation("CvfobDeleteObject", record, handle, parent, object, flags, CVT_OK, [] {});
}

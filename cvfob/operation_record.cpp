/*
 * Wipes an operation record's names and reply head when the record dies. It also lays a record out
 * as a wire request: the fixed ObjectRequest head, then, for a write only, the record's data bytes
 * straight after it.
 */
#include "cvfob/operation_record.h"

#include <cstring>

#include "cvfob/pin_cache.h"

namespace cvfob {

OperationRecord::~OperationRecord() {
    cv::mem::SecureWipe(token, sizeof token);
    cv::mem::SecureWipe(object, sizeof object);
    cv::mem::SecureWipe(replyHead, sizeof replyHead);
}

bool BuildWireRequest(const OperationRecord& record, cv::mem::LockedBuffer& request) {
    // Only writes carry data; a read or delete sends dataLength 0 even if the record's data span
    // is not empty.
    const size_t dataLength = record.command == CVT_CMD_WRITEOBJECT ? record.data.size() : 0;
    // Assigning replaces any buffer the caller passed in; e.g. a 100-byte write needs
    // sizeof(ObjectRequest) + 100 bytes.
    request = cv::mem::LockedBuffer(sizeof(ObjectRequest) + dataLength);
    if (!request.valid()) {
        return false;
    }
    auto& head = *reinterpret_cast<ObjectRequest*>(request.data());
    head.command = record.command;
    head.objectFlags = record.command == CVT_CMD_WRITEOBJECT ? record.objectFlags : 0;
    std::memcpy(head.token, record.token, sizeof head.token);
    std::memcpy(head.object, record.object, sizeof head.object);
    if (record.usePin) {
        CopyCachedPin(*record.handle, head.pin);
    }
    head.usePin = record.usePin ? 1 : 0;
    head.dataLength = static_cast<uint32_t>(dataLength);
    if (dataLength > 0) {
        std::memcpy(request.data() + sizeof(ObjectRequest), record.data.data(), dataLength);
    }
    return true;
}

}  // namespace cvfob

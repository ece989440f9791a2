#pragma once
// The record of one read, write or delete: what the engine needs in memory,
// with real pointers, from which the request's head is built for the wire.
#include <cstddef>
#include <cstdint>
#include <span>

#include "cvfob/cvfob_api.h"
#include "cvfob/wire_records.h"
#include "platform/memory/locked_memory.h"

namespace cvfob {

struct OperationRecord {
    OperationRecord() = default;
    // Names and the reply's head are wiped with the record.
    ~OperationRecord();
    OperationRecord(const OperationRecord&) = delete;
    OperationRecord& operator=(const OperationRecord&) = delete;

    uint32_t command = 0;  // CVT_CMD_READOBJECT, CVT_CMD_WRITEOBJECT or CVT_CMD_DELETEOBJECT
    CvfobHandle handle = nullptr;
    uint32_t objectFlags = 0;  // a write's flags; a read receives the object's here
    void* parent = nullptr;
    uint32_t operationFlags = 0;     // without CVFOB_OP_SHOW_ERROR
    const char* question = nullptr;  // asked before an existing object is rewritten or deleted
    std::span<uint8_t> buffer;       // a read's output (empty: the size only)
    uint32_t fullSize = 0;           // a read's object size
    char token[kCvtNameSize] = {};
    char object[kCvtNameSize] = {};
    bool usePin = false;
    std::span<const uint8_t> data;  // a write's data
    uint8_t replyHead[sizeof(ReadReplyHead)] = {};
    CvtStatus status = CVT_OK;
};

// The request of the record into locked memory: its head, whose client-only
// fields stay zero on the wire, with the handle's cached PIN when the record
// uses one, then the data of a write. False when the memory cannot be had.
// Under the global mutex.
bool BuildWireRequest(const OperationRecord& record, cv::mem::LockedBuffer& request);

}  // namespace cvfob

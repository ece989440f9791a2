#pragma once
// Call records live in the gateway's lookaside list.
#include <new>

#include "cvdrv/icg/inverted_call.h"

namespace cvdrv {

inline IcgCallRecord* NewCallRecord(IcgGateway& gateway) {
    void* memory = gateway.callRecords->Allocate();
    return memory == nullptr ? nullptr : new (memory) IcgCallRecord();
}

inline void FreeCallRecord(IcgGateway& gateway, IcgCallRecord* call) {
    call->~IcgCallRecord();
    gateway.callRecords->Free(call);
}

}  // namespace cvdrv

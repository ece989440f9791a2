#pragma once
// The service's answers to the driver's reads and writes, for tests.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvdrv/tests/in_process_service.h"
#include "cvdrv/tests/record_bytes.h"

namespace cvdrv::testing {

// A read reply of `total` bytes whose data (`dataLength` bytes of `fill`)
// starts `dataOffset` bytes past the head; cut short when `total` is smaller.
inline std::vector<uint8_t> ReadReply(uint32_t status, uint32_t dataLength, uint16_t dataOffset, size_t total,
                                      uint8_t fill) {
    std::vector<uint8_t> reply(total, 0);
    const KDISK_READ_REPLY head{status, dataLength, dataOffset};
    std::memcpy(reply.data(), &head, std::min(total, sizeof(head)));
    const size_t dataEnd = std::min<size_t>(total, sizeof(head) + dataOffset + dataLength);
    for (size_t i = sizeof(head) + dataOffset; i < dataEnd; ++i) {
        reply[i] = fill;
    }
    return reply;
}

// The confirmation of a delivered write: it echoes the piece sent.
inline std::vector<uint8_t> EchoWrite(const DeliveredCall& call) {
    const auto sent = As<KDISK_WRITE_REQUEST>(call.request);
    return RecordBytes(KDISK_WRITE_REPLY{0, sent.Handle, sent.ByteOffset, sent.Length});
}

}  // namespace cvdrv::testing

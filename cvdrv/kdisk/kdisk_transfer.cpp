// Sector reads and writes: asynchronous calls completed from the service's
// answer. A write longer than one piece goes as a chain of pieces, each sent
// when the previous one is confirmed.
#include <algorithm>
#include <cstring>

#include "cvdrv/disk_codes.h"
#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/kdisk/kdisk_state.h"
#include "cvdrv/log/driver_log.h"
#include "platform/base/record_fields.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

// The context is the Request whose address was passed to the call.
Request& DiskRequestOf(void* context) { return *static_cast<Request*>(context); }

}  // namespace

// For example, 0 gives success, 50 gives STATUS_NOT_SUPPORTED and 112 gives STATUS_DISK_FULL. 87,
// 8, 13, 9 and any other word give STATUS_UNSUCCESSFUL.
NTSTATUS StatusOfTransferReply(uint32_t replyStatus) {
    if (replyStatus == 0) return STATUS_SUCCESS;
    if (replyStatus == KDISK_REPLY_NOT_SUPPORTED) return STATUS_NOT_SUPPORTED;
    return replyStatus == KDISK_REPLY_DISK_FULL ? STATUS_DISK_FULL : STATUS_UNSUCCESSFUL;
}

KDISK_STATUS KDisk_ReadSectorsAsync(uint64_t handle, uint64_t byteOffset, uint32_t length, Request& diskRequest) {
    // A zero-length read is completed here and reported as success, so the caller must not
    // complete it again.
    if (length == 0) {
        diskRequest.Complete(STATUS_SUCCESS, 0);
        return KDISK_SUCCESS;
    }
    // The request carries only the offset and length; the data comes back in the reply.
    const KDISK_READ_REQUEST request{KDiskReadSectors, handle, byteOffset, length};
    const auto fill = [&](uint8_t* buffer) { std::memcpy(buffer, &request, sizeof(request)); };
    return AsyncCall(sizeof(request), fill, KDisk_ReadSectorsComplete, &diskRequest);
}

void KDisk_ReadSectorsComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    Request& diskRequest = DiskRequestOf(context);
    if (failed != 0) {
        diskRequest.Complete(STATUS_UNSUCCESSFUL, 0);
        return;
    }
    // A reply under 12 bytes is refused before its 10-byte head is read.
    if (replyLength < kReadReplyFailedLength) {
        diskRequest.Complete(STATUS_INVALID_PARAMETER, 0);
        return;
    }
    KDISK_READ_REPLY head;
    std::memcpy(&head, reply, sizeof(head));
    if (head.Status != 0) {
        diskRequest.Complete(StatusOfTransferReply(head.Status), 0);
        return;
    }
    // The sum is formed in 64 bits so that DataOffset plus DataLength cannot wrap. For example,
    // DataOffset 0 and DataLength 4096 need a reply of at least 4106 bytes, and 4096 may not
    // exceed the disk request's length.
    const uint64_t end = uint64_t{sizeof(head)} + head.DataOffset + head.DataLength;
    if (end > replyLength || head.DataLength > diskRequest.Length()) {
        diskRequest.Complete(STATUS_INVALID_PARAMETER, 0);
        return;
    }
    uint8_t* target = diskRequest.MappedBuffer();
    if (target == nullptr) {
        CVDRV_LOG("!MdlBuffer, (UNSUFFICIENT_RESOURCES)\n");
        diskRequest.Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    std::memcpy(target, reply + sizeof(head) + head.DataOffset, head.DataLength);
    // The reported byte count is what the service returned, which may be less than was asked.
    diskRequest.Complete(STATUS_SUCCESS, head.DataLength, 1);
}

KDISK_STATUS KDisk_WriteSectorsAsync(uint64_t handle, const uint8_t* data, uint64_t byteOffset, uint32_t length,
                                     Request& diskRequest) {
    // A zero-length write is completed here and reported as success.
    if (length == 0) {
        diskRequest.Complete(STATUS_SUCCESS, 0);
        return KDISK_SUCCESS;
    }
    KDiskState& state = KDiskGlobals();
    if (state.gateway == nullptr) {
        return KDISK_CALL_FAILED;
    }
    // A piece holds at most 131072 bytes. A 300000-byte write goes as 131072, 131072 and then
    // 37856 bytes.
    length = std::min(length, kMaxWritePiece);
    Request* serviceRequest = nullptr;
    uint8_t* buffer = nullptr;
    // For example, 26 + 131072 = 131098 bytes is more than a 32768-byte pool block. That is why
    // the record is built in the buffer IcgPrepareCall supplies.
    const uint32_t requestLength = sizeof(KDISK_WRITE_REQUEST) + length;
    // STATUS_INSUFFICIENT_RESOURCES means no service request is queued. The caller gets
    // KDISK_NO_SERVICE_REQUEST and may try again later.
    if (const NTSTATUS prepared = IcgPrepareCall(*state.gateway, requestLength, serviceRequest, buffer);
        !NT_SUCCESS(prepared)) {
        return prepared == STATUS_INSUFFICIENT_RESOURCES ? KDISK_NO_SERVICE_REQUEST : KDISK_CALL_FAILED;
    }
    // Built straight in the service's buffer: the data is copied once.
    const KDISK_WRITE_REQUEST request{KDiskWriteSectors, handle, byteOffset, length, {0, 0}};
    std::memcpy(buffer, &request, sizeof(request));
    std::memcpy(buffer + sizeof(request), data, length);
    // What the confirmation must echo, and where the next piece goes.
    diskRequest.DriverContext()[kKDiskContextHandle] = handle;
    diskRequest.DriverContext()[kKDiskContextPieceOffset] = byteOffset;
    diskRequest.DriverContext()[kKDiskContextPieceLength] = length;
    // On this failure the caller completes the disk request.
    if (!NT_SUCCESS(IcgCallAsync(*state.gateway, serviceRequest, buffer, requestLength, KDisk_WriteSectorsComplete,
                                 &diskRequest, nullptr))) {
        return KDISK_CALL_FAILED;
    }
    return KDISK_SUCCESS;
}

void KDisk_WriteSectorsComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    Request& diskRequest = DiskRequestOf(context);
    if (failed != 0) {
        diskRequest.Complete(STATUS_UNSUCCESSFUL, 0);
        return;
    }
    // The confirmation must be exactly 24 bytes.
    if (replyLength != sizeof(KDISK_WRITE_REPLY)) {
        diskRequest.Complete(STATUS_INVALID_PARAMETER, 0);
        return;
    }
    KDISK_WRITE_REPLY confirmed;
    std::memcpy(&confirmed, reply, sizeof(confirmed));
    if (confirmed.Status != 0) {
        diskRequest.Complete(StatusOfTransferReply(confirmed.Status), 0);
        return;
    }
    // The confirmation must cover the piece that was sent, no more and not
    // nothing: a reply claiming another offset or no progress would make the
    // chain skip data or repeat for ever.
    const auto& words = diskRequest.DriverContext();
    const uint64_t end = confirmed.ByteOffset + confirmed.Length;
    // Counts the bytes from the disk request's start to the end of the confirmed piece. For a
    // 300000-byte write at 1000000, a first piece confirmed at 1000000 for 131072 bytes gives end
    // 1131072, done 131072 and rest 168928.
    const uint64_t done = end - diskRequest.ByteOffset();
    // The `end` check refuses a confirmation ending before the request's start, where `done` would
    // have wrapped. A confirmed length shorter than the piece is accepted, and the next piece then
    // starts where it ends.
    if (confirmed.ByteOffset != words[kKDiskContextPieceOffset] || confirmed.Length == 0 ||
        confirmed.Length > words[kKDiskContextPieceLength] || end < diskRequest.ByteOffset() ||
        done > diskRequest.Length()) {
        diskRequest.Complete(STATUS_INVALID_PARAMETER, 0);
        return;
    }
    // Every byte is confirmed, so the full length is reported.
    if (done == diskRequest.Length()) {
        diskRequest.Complete(STATUS_SUCCESS, diskRequest.Length(), 1);
        return;
    }
    const uint8_t* data = diskRequest.MappedBuffer();
    if (data == nullptr) {
        CVDRV_LOG("!WriteBuffer, (UNSUFFICIENT_RESOURCES)\n");
        diskRequest.Complete(STATUS_INSUFFICIENT_RESOURCES, 0);
        return;
    }
    const uint32_t rest = diskRequest.Length() - static_cast<uint32_t>(done);
    const uint64_t handle = words[kKDiskContextHandle];
    // The next piece starts right after the confirmed bytes, with the same handle.
    // KDisk_WriteSectorsAsync clamps it to 131072 bytes again.
    const auto sendRest = [&] { return KDisk_WriteSectorsAsync(handle, data + done, end, rest, diskRequest); };
    KDISK_STATUS sent = sendRest();
    if (sent == KDISK_NO_SERVICE_REQUEST) {
        // Other transfers took every queued service request: the next piece
        // waits for the gateway as a new transfer would.
        IcgStartWhenAvailable(*KDiskGlobals().gateway, kIcgTransferWaitMs, [&] {
            sent = sendRest();
            return sent != KDISK_NO_SERVICE_REQUEST;
        });
    }
    // No caller is left on this path, so any result other than success completes the disk request
    // here, including a gateway still without service requests after the wait.
    if (sent != KDISK_SUCCESS) {
        diskRequest.Complete(STATUS_UNSUCCESSFUL, 0);
    }
}

KDISK_STATUS KDisk_FlushAsync(uint64_t handle, Request& diskRequest) {
    const KDISK_HANDLE_REQUEST request{KDiskFlush, handle};
    const auto fill = [&](uint8_t* buffer) { std::memcpy(buffer, &request, sizeof(request)); };
    return AsyncCall(sizeof(request), fill, KDisk_FlushComplete, &diskRequest);
}

KDISK_STATUS KDisk_ZeroSectorsAsync(uint64_t handle, Request& diskRequest) {
    // The range is read from offset 0 of the request's system buffer. Its 64-bit length passes
    // into the 28-byte record unclamped.
    const DISK_ZERO_RANGE range = cv::FieldValue<DISK_ZERO_RANGE>(diskRequest.SystemBuffer(), 0);
    const KDISK_ZERO_REQUEST request{KDiskZeroSectors, handle, range.ByteOffset, range.Length};
    const auto fill = [&](uint8_t* buffer) { std::memcpy(buffer, &request, sizeof(request)); };
    return AsyncCall(sizeof(request), fill, KDisk_ZeroSectorsComplete, &diskRequest);
}

// A zeroing is answered as a flush is: with one status word.
void KDisk_ZeroSectorsComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    // A reply of 50 therefore maps to STATUS_NOT_SUPPORTED.
    KDisk_FlushComplete(context, failed, reply, replyLength);
}

void KDisk_FlushComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    Request& diskRequest = DiskRequestOf(context);
    uint32_t status = 0;
    // Every outcome completes the request with zero bytes: a failed call, a reply other than 4
    // bytes, or the mapped status word.
    if (failed != 0) {
        diskRequest.Complete(STATUS_UNSUCCESSFUL, 0);
    } else if (replyLength != sizeof(status)) {
        diskRequest.Complete(STATUS_INVALID_PARAMETER, 0);
    } else {
        std::memcpy(&status, reply, sizeof(status));
        diskRequest.Complete(StatusOfTransferReply(status), 0);
    }
}

}  // namespace cvdrv

// Sector reads and writes: asynchronous calls completed from the service's
// answer. A write longer than one write record holds goes as several pieces
// sent side by side.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "cvdrv/kdisk/kdisk.h"
#include "cvdrv/kdisk/kdisk_state.h"
#include "cvdrv/log/driver_log.h"

namespace cvdrv {

using namespace cv::kernel;

namespace {

Request& DiskRequestOf(void* context) { return *static_cast<Request*>(context); }

}  // namespace

NTSTATUS StatusOfTransferReply(uint32_t replyStatus) {
    if (replyStatus == 0) return STATUS_SUCCESS;
    return replyStatus == KDISK_REPLY_DISK_FULL ? STATUS_DISK_FULL : STATUS_UNSUCCESSFUL;
}

KDISK_STATUS KDisk_ReadSectorsAsync(uint64_t handle, uint64_t byteOffset, uint32_t length, Request& diskRequest) {
    if (length == 0) {
        diskRequest.Complete(STATUS_SUCCESS, 0);
        return KDISK_SUCCESS;
    }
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
    diskRequest.Complete(STATUS_SUCCESS, head.DataLength, 1);
}

namespace {

struct WriteTransfer;

// One write record's worth of a transfer: what its confirmation must echo.
struct WritePiece {
    WriteTransfer* transfer;
    const uint8_t* data;
    uint64_t byteOffset;
    uint32_t length;
};

// A write cut into pieces that travel side by side. The disk request
// completes once, when every piece that was sent has been answered: with
// success only when all of them were stored.
struct WriteTransfer {
    Request& diskRequest;
    uint64_t handle;
    std::vector<WritePiece> pieces;
    // Pieces on their way, plus one while the sender is still sending.
    std::atomic<uint32_t> open{1};
    std::atomic<NTSTATUS> status{STATUS_SUCCESS};

    void Fail(NTSTATUS failure) {
        NTSTATUS expected = STATUS_SUCCESS;
        status.compare_exchange_strong(expected, failure);
    }
    bool Failed() const { return status.load() != STATUS_SUCCESS; }
    // Drops one hold; the last one completes the disk request.
    void Release() {
        if (open.fetch_sub(1) != 1) return;
        const NTSTATUS outcome = status.load();
        if (outcome == STATUS_SUCCESS) {
            diskRequest.Complete(STATUS_SUCCESS, diskRequest.Length(), 1);
        } else {
            diskRequest.Complete(outcome, 0);
        }
        delete this;
    }
};

// Builds the piece's record straight in a service request's buffer (the data
// is copied once) and sends it.
KDISK_STATUS SendPiece(WritePiece& piece) {
    KDiskState& state = KDiskGlobals();
    Request* serviceRequest = nullptr;
    uint8_t* buffer = nullptr;
    const uint32_t requestLength = sizeof(KDISK_WRITE_REQUEST) + piece.length;
    if (const NTSTATUS prepared = IcgPrepareCall(*state.gateway, requestLength, serviceRequest, buffer);
        !NT_SUCCESS(prepared)) {
        return prepared == STATUS_INSUFFICIENT_RESOURCES ? KDISK_NO_SERVICE_REQUEST : KDISK_CALL_FAILED;
    }
    const KDISK_WRITE_REQUEST request{
        KDiskWriteSectors, piece.transfer->handle, piece.byteOffset, piece.length, {0, 0}};
    std::memcpy(buffer, &request, sizeof(request));
    std::memcpy(buffer + sizeof(request), piece.data, piece.length);
    // Held before the call: its answer may come at once, on another thread.
    piece.transfer->open.fetch_add(1);
    if (!NT_SUCCESS(IcgCallAsync(*state.gateway, serviceRequest, buffer, requestLength, KDisk_WriteSectorsComplete,
                                 &piece, nullptr))) {
        piece.transfer->open.fetch_sub(1);
        return KDISK_CALL_FAILED;
    }
    return KDISK_SUCCESS;
}

// Sends a piece once a service request is free: other transfers may hold
// them all for a moment.
void SendPieceWhenAvailable(WritePiece& piece) {
    KDISK_STATUS sent = SendPiece(piece);
    if (sent == KDISK_NO_SERVICE_REQUEST) {
        IcgStartWhenAvailable(*KDiskGlobals().gateway, kIcgTransferWaitMs, [&] {
            sent = SendPiece(piece);
            return sent != KDISK_NO_SERVICE_REQUEST;
        });
    }
    if (sent != KDISK_SUCCESS) piece.transfer->Fail(STATUS_UNSUCCESSFUL);
}

// What the service's answer to a piece says, and how many of its bytes it
// stored. The confirmation must cover the piece that was sent, no more and
// not nothing: one claiming another offset or no progress would leave data
// unwritten or repeat for ever.
NTSTATUS PieceOutcome(const WritePiece& piece, uint8_t failed, const uint8_t* reply, uint32_t replyLength,
                      uint32_t& stored) {
    if (failed != 0) return STATUS_UNSUCCESSFUL;
    if (replyLength != sizeof(KDISK_WRITE_REPLY)) return STATUS_INVALID_PARAMETER;
    KDISK_WRITE_REPLY confirmed;
    std::memcpy(&confirmed, reply, sizeof(confirmed));
    if (confirmed.Status != 0) return StatusOfTransferReply(confirmed.Status);
    if (confirmed.ByteOffset != piece.byteOffset || confirmed.Length == 0 || confirmed.Length > piece.length) {
        return STATUS_INVALID_PARAMETER;
    }
    stored = confirmed.Length;
    return STATUS_SUCCESS;
}

}  // namespace

KDISK_STATUS KDisk_WriteSectorsAsync(uint64_t handle, const uint8_t* data, uint64_t byteOffset, uint32_t length,
                                     Request& diskRequest) {
    if (length == 0) {
        diskRequest.Complete(STATUS_SUCCESS, 0);
        return KDISK_SUCCESS;
    }
    if (KDiskGlobals().gateway == nullptr) {
        return KDISK_CALL_FAILED;
    }
    auto* transfer = new WriteTransfer{diskRequest, handle, {}};
    for (uint32_t done = 0; done < length; done += kMaxWritePiece) {
        transfer->pieces.push_back({transfer, data + done, byteOffset + done, std::min(length - done, kMaxWritePiece)});
    }
    // Nothing is on its way until the first piece is: the caller may then
    // start the whole write again once the gateway is available.
    if (const KDISK_STATUS first = SendPiece(transfer->pieces.front()); first != KDISK_SUCCESS) {
        delete transfer;
        return first;
    }
    for (size_t i = 1; i < transfer->pieces.size() && !transfer->Failed(); ++i) {
        SendPieceWhenAvailable(transfer->pieces[i]);
    }
    transfer->Release();
    return KDISK_SUCCESS;
}

void KDisk_WriteSectorsComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    WritePiece& piece = *static_cast<WritePiece*>(context);
    WriteTransfer& transfer = *piece.transfer;
    uint32_t stored = 0;
    if (const NTSTATUS status = PieceOutcome(piece, failed, reply, replyLength, stored); !NT_SUCCESS(status)) {
        transfer.Fail(status);
    } else if (stored < piece.length && !transfer.Failed()) {
        // Part of the piece was stored: the rest goes again.
        piece.data += stored;
        piece.byteOffset += stored;
        piece.length -= stored;
        SendPieceWhenAvailable(piece);
    }
    transfer.Release();
}

KDISK_STATUS KDisk_FlushAsync(uint64_t handle, Request& diskRequest) {
    const KDISK_HANDLE_REQUEST request{KDiskFlush, handle};
    const auto fill = [&](uint8_t* buffer) { std::memcpy(buffer, &request, sizeof(request)); };
    return AsyncCall(sizeof(request), fill, KDisk_FlushComplete, &diskRequest);
}

void KDisk_FlushComplete(void* context, uint8_t failed, const uint8_t* reply, uint32_t replyLength) {
    Request& diskRequest = DiskRequestOf(context);
    uint32_t status = 0;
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

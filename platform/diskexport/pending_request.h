#pragma once
// One request handed to a backend and not yet answered: a FUSE request, or a
// read the disk makes itself, whose answer goes to a sink.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "platform/diskexport/data_buffer.h"
#include "platform/diskexport/disk_backend.h"
#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

class ExportedDisk;

// Answers a FUSE read: with `data` on success, else with the status's errno.
void ReplyToRead(fuse_req_t req, DiskIoStatus status, std::span<const std::byte> data);

enum class RequestKind { Read, Write, Flush, Zero };

class PendingRequest {
public:
    using Sink = std::function<void(DiskIoStatus, DataBuffer& data)>;

    // A read (`buffer` is its target, sized to the read) or a flush (no buffer).
    PendingRequest(fuse_req_t req, RequestKind kind, uint64_t offset, DataBuffer buffer,
                   std::weak_ptr<ExportedDisk> disk);
    // A zeroing of [offset, offset + length), which carries no data.
    PendingRequest(fuse_req_t req, uint64_t offset, uint64_t length, std::weak_ptr<ExportedDisk> disk);
    // A write of `data`, which lies in `frame`; without a frame it is copied.
    PendingRequest(fuse_req_t req, uint64_t offset, ReceivedFrame frame, std::span<const std::byte> data,
                   std::weak_ptr<ExportedDisk> disk);
    // A read whose answer goes to `sink` instead of a FUSE request.
    PendingRequest(uint64_t offset, DataBuffer buffer, Sink sink, std::weak_ptr<ExportedDisk> disk);

    // Answers once (replies to the kernel or feeds the sink); later calls do nothing.
    void Answer(DiskIoStatus status);

    RequestKind Kind() const { return kind_; }
    uint64_t Offset() const { return offset_; }
    // The bytes the request covers: its data's, or a zeroing's range.
    uint64_t Length() const { return kind_ == RequestKind::Zero ? zeroLength_ : bytes_.size(); }
    std::span<std::byte> Buffer() { return bytes_; }

private:
    fuse_req_t req_ = nullptr;
    RequestKind kind_;
    uint64_t offset_;
    DataBuffer buffer_;
    uint64_t zeroLength_ = 0;
    ReceivedFrame frame_;
    std::span<std::byte> bytes_;  // in buffer_ or frame_
    Sink sink_;
    std::weak_ptr<ExportedDisk> disk_;
    std::atomic<bool> answered_{false};
};

}  // namespace cv::diskexport_detail

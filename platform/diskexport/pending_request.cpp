/*
 * Sends the single answer of each pending request: to the kernel as data, a byte count or an
 * errno, or to a sink for the disk's own reads. It then removes the request from its disk's
 * in-flight table. The bytes a request covers live either in its own buffer or, for an uncopied
 * write, in the received frame, and bytes_ views whichever is in use.
 */
#include "platform/diskexport/pending_request.h"

#include "platform/diskexport/exported_disk.h"

namespace cv::diskexport_detail {

void ReplyToRead(fuse_req_t req, DiskIoStatus status, std::span<const std::byte> data) {
    if (status != DiskIoStatus::Success) {
        fuse_reply_err(req, ErrnoFromDiskIoStatus(status));
    } else {
        fuse_reply_buf(req, reinterpret_cast<const char*>(data.data()), data.size());
    }
}

PendingRequest::PendingRequest(fuse_req_t req, RequestKind kind, uint64_t offset, DataBuffer buffer,
                               std::weak_ptr<ExportedDisk> disk)
    : req_(req), kind_(kind), offset_(offset), buffer_(std::move(buffer)), bytes_(buffer_), disk_(std::move(disk)) {}

PendingRequest::PendingRequest(fuse_req_t req, uint64_t offset, ReceivedFrame frame, std::span<const std::byte> data,
                               std::weak_ptr<ExportedDisk> disk)
    : req_(req), kind_(RequestKind::Write), offset_(offset), frame_(std::move(frame)), disk_(std::move(disk)) {
    // With a frame the span points into the frame held in frame_; without one the data is copied
    // into buffer_.
    if (frame_) {
        // Only the backend reads it, through the span it is handed as const.
        bytes_ = std::span<std::byte>(const_cast<std::byte*>(data.data()), data.size());
    } else {
        buffer_.assign(data.begin(), data.end());
        bytes_ = buffer_;
    }
}

PendingRequest::PendingRequest(fuse_req_t req, uint64_t offset, uint64_t length, std::weak_ptr<ExportedDisk> disk)
    : req_(req), kind_(RequestKind::Zero), offset_(offset), zeroLength_(length), disk_(std::move(disk)) {}

PendingRequest::PendingRequest(uint64_t offset, DataBuffer buffer, Sink sink, std::weak_ptr<ExportedDisk> disk)
    : kind_(RequestKind::Read),
      offset_(offset),
      buffer_(std::move(buffer)),
      bytes_(buffer_),
      sink_(std::move(sink)),
      disk_(std::move(disk)) {}

void PendingRequest::Answer(DiskIoStatus status) {
    // exchange lets only the first caller through, even across threads: a backend's Complete
    // racing Retire's Gone answers once, and a later Failed from the completion is ignored.
    if (answered_.exchange(true)) {
        return;
    }
    // A sink comes before kind: fetches are Read requests but have no req_.
    if (sink_) {
        sink_(status, buffer_);
    } else if (kind_ == RequestKind::Read) {
        ReplyToRead(req_, status, buffer_);
    } else if (status != DiskIoStatus::Success) {
        fuse_reply_err(req_, ErrnoFromDiskIoStatus(status));
    } else if (kind_ == RequestKind::Write) {
        // The count is the bytes the write carried, fewer than asked when the write was cut at the
        // disk's end.
        fuse_reply_write(req_, bytes_.size());
    } else {
        // A flush or zeroing succeeds through fuse_reply_err with 0.
        fuse_reply_err(req_, 0);
    }
    // When the disk is already destroyed, there is no table left to remove the request from.
    if (auto disk = disk_.lock()) {
        disk->Forget(this);
    }
}

}  // namespace cv::diskexport_detail

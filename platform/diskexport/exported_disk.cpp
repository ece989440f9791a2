/*
 * Carries each request of one disk from the FUSE handlers to its backend and back. Reads first go
 * to the read-ahead, which may answer at once, hand them on, or keep them, and which names ranges
 * to fetch. Writes and zeroings tell the read-ahead their range before starting and again through
 * Forget once answered. Start registers every request in in_flight_ and counts running backend
 * calls under mutex_, which lets Retire mark the disk gone, wait for those calls to return and
 * fail whatever is left.
 */
#include "platform/diskexport/exported_disk.h"

namespace cv::diskexport_detail {

ExportedDisk::ExportedDisk(std::string name, fuse_ino_t inode, uint64_t size, bool read_only,
                           std::shared_ptr<DiskBackend> backend)
    : name_(std::move(name)),
      inode_(inode),
      size_(size),
      read_only_(read_only),
      backend_(std::move(backend)),
      read_ahead_(size) {}

// Only an early check: a request that passes may still meet gone_ in Start, which then answers it
// with Gone itself.
bool ExportedDisk::RefusedAsGone(fuse_req_t req) {
    {
        std::lock_guard lock(mutex_);
        if (!gone_) return false;
    }
    fuse_reply_err(req, ErrnoFromDiskIoStatus(DiskIoStatus::Gone));
    return true;
}

void ExportedDisk::Submit(fuse_req_t req, RequestKind kind, uint64_t offset, DataBuffer buffer) {
    if (RefusedAsGone(req)) return;
    // Hit answers from the read-ahead's data and Miss goes to the backend; any other outcome sends
    // nothing now, and the request comes back later among the replies Fetched returns.
    if (kind == RequestKind::Read) {
        auto answer = read_ahead_.Read(req, offset, static_cast<uint32_t>(buffer.size()));
        if (answer.outcome == ReadAhead::Outcome::Hit) {
            ReplyToRead(req, DiskIoStatus::Success, answer.data.bytes);
        } else if (answer.outcome == ReadAhead::Outcome::Miss) {
            Start(std::make_shared<PendingRequest>(req, kind, offset, std::move(buffer), weak_from_this()));
        }
        for (const auto& range : answer.fetch) FetchAhead(range);
        return;
    }
    Start(std::make_shared<PendingRequest>(req, kind, offset, std::move(buffer), weak_from_this()));
}

void ExportedDisk::SubmitZero(fuse_req_t req, uint64_t offset, uint64_t length) {
    if (RefusedAsGone(req)) return;
    // Marked before the backend sees the zeroing, so the read-ahead cannot keep data that the
    // zeroing is changing.
    read_ahead_.WriteStarting(offset, length);
    Start(std::make_shared<PendingRequest>(req, offset, length, weak_from_this()));
}

void ExportedDisk::SubmitWrite(fuse_req_t req, uint64_t offset, ReceivedFrame frame, std::span<const std::byte> data) {
    if (RefusedAsGone(req)) return;
    read_ahead_.WriteStarting(offset, data.size());
    Start(std::make_shared<PendingRequest>(req, offset, std::move(frame), data, weak_from_this()));
}

void ExportedDisk::FetchAhead(const ReadAhead::Range& range) {
    // The disk is held weakly: a fetch answered after the disk is destroyed is dropped, and a
    // fetch never keeps the disk alive.
    auto sink = [disk = weak_from_this(), offset = range.offset](DiskIoStatus status, DataBuffer& data) {
        auto self = disk.lock();
        if (!self) return;
        for (const auto& reply : self->read_ahead_.Fetched(offset, status, data)) {
            ReplyToRead(reply.req, reply.status, reply.data.bytes);
        }
    };
    // This read has no FUSE request; its answer goes only to the sink.
    Start(std::make_shared<PendingRequest>(range.offset, DataBuffer(range.length), std::move(sink), weak_from_this()));
}

void ExportedDisk::Start(const std::shared_ptr<PendingRequest>& request) {
    bool gone;
    {
        std::lock_guard lock(mutex_);
        gone = gone_;
        if (!gone) {
            in_flight_.emplace(request.get(), request);
            // backend_calls_ counts calls in progress, not requests in flight; Retire waits only
            // for it to reach zero.
            ++backend_calls_;
        }
    }
    if (gone) {
        // Answered outside the lock: Answer() calls Forget(), which locks.
        request->Answer(DiskIoStatus::Gone);
        return;
    }
    // A backend that drops this completion without completing it still answers the request, with
    // Failed, from the completion's destructor.
    DiskIoCompletion completion(request);
    switch (request->Kind()) {
        case RequestKind::Read:
            backend_->Read(request->Offset(), static_cast<uint32_t>(request->Buffer().size()), std::move(completion));
            break;
        case RequestKind::Write: backend_->Write(request->Offset(), request->Buffer(), std::move(completion)); break;
        case RequestKind::Flush: backend_->Flush(std::move(completion)); break;
        case RequestKind::Zero: backend_->Zero(request->Offset(), request->Length(), std::move(completion)); break;
    }
    std::lock_guard lock(mutex_);
    // Decremented after the backend call returns, whether or not it answered; the last call to
    // return wakes Retire.
    if (--backend_calls_ == 0) {
        calls_done_.notify_all();
    }
}

void ExportedDisk::Forget(PendingRequest* request) {
    {
        std::lock_guard lock(mutex_);
        in_flight_.erase(request);
    }
    if (request->Kind() == RequestKind::Write || request->Kind() == RequestKind::Zero) {
        read_ahead_.WriteEnded(request->Offset(), request->Length());
    }
}

void ExportedDisk::Retire() {
    decltype(in_flight_) unanswered;
    // Let go of here, on the remover's thread: the disk itself may end later
    // on whatever thread answers last, the backend's own among them, and a
    // backend must not end on a thread it would wait for.
    std::shared_ptr<DiskBackend> backend;
    {
        std::unique_lock lock(mutex_);
        gone_ = true;
        // gone_ is already set, so Start cannot begin a new call; once the count is zero, no
        // backend code runs for this disk again.
        calls_done_.wait(lock, [this] { return backend_calls_ == 0; });
        unanswered.swap(in_flight_);
        backend.swap(backend_);
    }
    // Answered outside the lock, since Answer calls Forget, which locks mutex_; Forget then finds
    // nothing to erase.
    for (auto& [key, request] : unanswered) {
        request->Answer(DiskIoStatus::Gone);
    }
    read_ahead_.Clear();
}

}  // namespace cv::diskexport_detail

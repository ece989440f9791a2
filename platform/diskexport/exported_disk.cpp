#include "platform/diskexport/exported_disk.h"

namespace cv::diskexport_detail {

ExportedDisk::ExportedDisk(std::string name, fuse_ino_t inode, uint64_t size, bool read_only,
                           std::shared_ptr<DiskBackend> backend)
    : name_(std::move(name)), inode_(inode), size_(size), read_only_(read_only),
      backend_(std::move(backend)) {}

void ExportedDisk::Submit(fuse_req_t req, RequestKind kind, uint64_t offset,
                          std::vector<std::byte> buffer) {
    auto request = std::make_shared<PendingRequest>(req, kind, std::move(buffer), weak_from_this());
    bool gone;
    {
        std::lock_guard lock(mutex_);
        gone = gone_;
        if (!gone) {
            in_flight_.emplace(request.get(), request);
            ++backend_calls_;
        }
    }
    if (gone) {
        // Answered outside the lock: Answer() calls Forget(), which locks.
        request->Answer(DiskIoStatus::Gone);
        return;
    }
    DiskIoCompletion completion(request);
    switch (kind) {
        case RequestKind::Read:
            backend_->Read(offset, static_cast<uint32_t>(request->Buffer().size()), std::move(completion));
            break;
        case RequestKind::Write:
            backend_->Write(offset, request->Buffer(), std::move(completion));
            break;
        case RequestKind::Flush:
            backend_->Flush(std::move(completion));
            break;
    }
    std::lock_guard lock(mutex_);
    if (--backend_calls_ == 0) {
        calls_done_.notify_all();
    }
}

void ExportedDisk::Forget(const PendingRequest* request) {
    std::lock_guard lock(mutex_);
    in_flight_.erase(request);
}

void ExportedDisk::Retire() {
    decltype(in_flight_) unanswered;
    {
        std::unique_lock lock(mutex_);
        gone_ = true;
        calls_done_.wait(lock, [this] { return backend_calls_ == 0; });
        unanswered.swap(in_flight_);
    }
    for (auto& [key, request] : unanswered) {
        request->Answer(DiskIoStatus::Gone);
    }
}

}  // namespace cv::diskexport_detail

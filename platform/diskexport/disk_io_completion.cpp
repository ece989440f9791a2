/*
 * Maps backend statuses to errno values and implements the completion a backend gets for each
 * request. It shares the pending request and answers it on Complete, and with Failed when the
 * handle is overwritten or destroyed, so no request is left hanging; PendingRequest::Answer
 * ignores every call after the first.
 */
#include <cerrno>

#include "platform/diskexport/disk_backend.h"
#include "platform/diskexport/pending_request.h"

namespace cv {

int ErrnoFromDiskIoStatus(DiskIoStatus status) {
    switch (status) {
        case DiskIoStatus::Success: return 0;
        case DiskIoStatus::ReadOnly: return EROFS;
        case DiskIoStatus::Gone: return ENXIO;
        case DiskIoStatus::NoSpace: return ENOSPC;
        case DiskIoStatus::Unsupported: return EOPNOTSUPP;
        case DiskIoStatus::Failed: break;
    }
    // Failed, and any value outside the listed ones, ends here as EIO.
    return EIO;
}

DiskIoCompletion::DiskIoCompletion(std::shared_ptr<diskexport_detail::PendingRequest> request)
    : request_(std::move(request)) {}

// The request this handle held is answered Failed before it is replaced; an already completed one
// ignores that.
DiskIoCompletion& DiskIoCompletion::operator=(DiskIoCompletion&& other) noexcept {
    if (this != &other) {
        if (request_) {
            request_->Answer(DiskIoStatus::Failed);
        }
        request_ = std::move(other.request_);
    }
    return *this;
}

DiskIoCompletion::~DiskIoCompletion() {
    if (request_) {
        request_->Answer(DiskIoStatus::Failed);
    }
}

// Empty for a write, flush or zeroing and for a moved-from handle.
std::span<std::byte> DiskIoCompletion::ReadBuffer() const {
    if (!request_ || request_->Kind() != diskexport_detail::RequestKind::Read) {
        return {};
    }
    return request_->Buffer();
}

void DiskIoCompletion::Complete(DiskIoStatus status) {
    if (request_) {
        request_->Answer(status);
    }
}

// The default for a backend that cannot zero: the fallocate then fails with EOPNOTSUPP.
void DiskBackend::Zero(uint64_t, uint64_t, DiskIoCompletion completion) {
    completion.Complete(DiskIoStatus::Unsupported);
}

}  // namespace cv

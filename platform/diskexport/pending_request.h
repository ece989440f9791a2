#pragma once
// One FUSE request handed to a backend and not yet answered.
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "platform/diskexport/disk_backend.h"
#include "platform/diskexport/fuse_api.h"

namespace cv::diskexport_detail {

class ExportedDisk;

enum class RequestKind { Read, Write, Flush };

class PendingRequest {
public:
    // `buffer` is the read target (sized to the read) or the copied write data.
    PendingRequest(fuse_req_t req, RequestKind kind, std::vector<std::byte> buffer,
                   std::weak_ptr<ExportedDisk> disk);

    // Replies to the kernel once; later calls do nothing.
    void Answer(DiskIoStatus status);

    RequestKind Kind() const { return kind_; }
    std::span<std::byte> Buffer() { return buffer_; }

private:
    fuse_req_t req_;
    RequestKind kind_;
    std::vector<std::byte> buffer_;
    std::weak_ptr<ExportedDisk> disk_;
    std::atomic<bool> answered_{false};
};

}  // namespace cv::diskexport_detail

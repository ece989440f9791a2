#pragma once
// One disk file: its fixed attributes, its backend, its read-ahead, and the
// requests in flight, so that removing the disk fails them and stops new ones.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/diskexport/disk_backend.h"
#include "platform/diskexport/fuse_api.h"
#include "platform/diskexport/pending_request.h"
#include "platform/diskexport/read_ahead.h"

namespace cv::diskexport_detail {

class ExportedDisk : public std::enable_shared_from_this<ExportedDisk> {
public:
    ExportedDisk(std::string name, fuse_ino_t inode, uint64_t size, bool read_only,
                 std::shared_ptr<DiskBackend> backend);

    const std::string& Name() const { return name_; }
    fuse_ino_t Inode() const { return inode_; }
    uint64_t Size() const { return size_; }
    bool ReadOnly() const { return read_only_; }

    // Answers a read from the read-ahead or passes the read or flush to the
    // backend; fails it with ENXIO once the disk is gone.
    void Submit(fuse_req_t req, RequestKind kind, uint64_t offset, DataBuffer buffer);
    // Passes a zeroing of [offset, offset + length) to the backend; reads
    // ahead never keep what it covers.
    void SubmitZero(fuse_req_t req, uint64_t offset, uint64_t length);
    // The same for a write of `data`, which lies in `frame` (none: copied).
    void SubmitWrite(fuse_req_t req, uint64_t offset, ReceivedFrame frame, std::span<const std::byte> data);

    // Called by a request once it has been answered.
    void Forget(PendingRequest* request);

    // The read-ahead's DropIfUnread().
    bool DropUnreadReadAhead() { return read_ahead_.DropIfUnread(); }

    // Stops new requests, waits until no backend call is running, and fails
    // every request still in flight. No backend call happens afterwards, and
    // the disk's hold on the backend ends here.
    void Retire();

private:
    // Fails the request with ENXIO when the disk is gone.
    bool RefusedAsGone(fuse_req_t req);
    // Registers a request in flight and calls the backend (fails it when the disk is gone).
    void Start(const std::shared_ptr<PendingRequest>& request);
    void FetchAhead(const ReadAhead::Range& range);

    const std::string name_;
    const fuse_ino_t inode_;
    const uint64_t size_;
    const bool read_only_;
    std::shared_ptr<DiskBackend> backend_;  // null once retired
    ReadAhead read_ahead_;

    std::mutex mutex_;
    std::condition_variable calls_done_;
    bool gone_ = false;
    int backend_calls_ = 0;
    std::unordered_map<const PendingRequest*, std::shared_ptr<PendingRequest>> in_flight_;
};

}  // namespace cv::diskexport_detail

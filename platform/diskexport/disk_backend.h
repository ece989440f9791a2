#pragma once
// The owner's side of an exported disk: the FUSE file's reads, writes and
// flushes are handed to a DiskBackend, which answers each one later, from any
// thread, through the DiskIoCompletion it was given.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace cv {

// How a request ended; each failure becomes the errno the FUSE caller sees.
enum class DiskIoStatus {
    Success,
    Failed,       // EIO
    ReadOnly,     // EROFS
    Gone,         // ENXIO: the disk was removed
    NoSpace,      // ENOSPC: the storage beneath the disk is full
    Unsupported,  // EOPNOTSUPP: the disk cannot do this (a zeroing it leaves to the caller)
};

int ErrnoFromDiskIoStatus(DiskIoStatus status);

namespace diskexport_detail {
class PendingRequest;
}

// Answers one request exactly once. Move-only; dropping it unanswered fails the
// request with EIO, so a lost request never leaves its caller waiting forever.
// Answers after the disk was removed are ignored (the request already failed).
class DiskIoCompletion {
public:
    explicit DiskIoCompletion(std::shared_ptr<diskexport_detail::PendingRequest> request);
    DiskIoCompletion(DiskIoCompletion&&) noexcept = default;
    DiskIoCompletion& operator=(DiskIoCompletion&& other) noexcept;
    DiskIoCompletion(const DiskIoCompletion&) = delete;
    DiskIoCompletion& operator=(const DiskIoCompletion&) = delete;
    ~DiskIoCompletion();

    // For a read: the buffer to fill, exactly the requested length. Empty for
    // writes, zeroings and flushes. Valid as long as this object lives.
    std::span<std::byte> ReadBuffer() const;

    // Sends the answer; a successful read returns the whole ReadBuffer().
    void Complete(DiskIoStatus status);

private:
    std::shared_ptr<diskexport_detail::PendingRequest> request_;
};

class DiskBackend {
public:
    virtual ~DiskBackend() = default;

    // Each call must return promptly (queue the work and answer later); it may
    // also answer before returning. Offsets and lengths lie inside the disk.
    virtual void Read(uint64_t offset, uint32_t length, DiskIoCompletion completion) = 0;
    // `data` stays valid as long as `completion` lives.
    virtual void Write(uint64_t offset, std::span<const std::byte> data, DiskIoCompletion completion) = 0;
    virtual void Flush(DiskIoCompletion completion) = 0;
    // Makes [offset, offset + length) read as zeros (a discard or a zeroing
    // of the file: fallocate's PUNCH_HOLE and ZERO_RANGE). A backend that
    // cannot answers Unsupported, and the caller writes zeros itself.
    virtual void Zero(uint64_t offset, uint64_t length, DiskIoCompletion completion);
};

}  // namespace cv

/*
 * Answers each driver request by reading its leading type word and building a packed reply record
 * for that type. Mounts hand out handles onto the one shared disk buffer and record them in the
 * open set, and unmounts remove them. Reads, writes and flushes are refused unless their handle is
 * still in that set. One mutex guards all state, so the test's accessors can run while driver
 * requests are being answered.
 */
#include "cvdrv/tests/memory_disk_service.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvdrv/tests/record_bytes.h"

namespace cvdrv::testing {

std::vector<uint8_t> MemoryDiskService::Answer(const std::vector<uint8_t>& request) {
    std::lock_guard held(lock_);
    // As zero-fills any missing bytes, so a request shorter than four bytes is dispatched on a
    // type built partly from zeros.
    const uint32_t type = As<uint32_t>(request);
    switch (type) {
        case KDiskMountImage: {
            auto mount = std::make_unique<KDISK_MOUNT_IMAGE_REQUEST>(As<KDISK_MOUNT_IMAGE_REQUEST>(request));
            const std::u16string_view name(mount->FileName);
            // The name ends at the first null in FileName. A refused mount consumes no handle and
            // leaves the open set unchanged.
            if (name.find(kRefusedName) != std::u16string_view::npos) return RecordBytes(KDISK_MOUNT_REPLY{5, 0});
            open_.insert(nextHandle_);
            // The post-increment gives the first mount handle 1 and the next handle 2. Handles are
            // never reused, even after an unmount.
            return RecordBytes(KDISK_MOUNT_REPLY{0, nextHandle_++});
        }
        // A partition mount succeeds whatever the request holds.
        case KDiskMountPartition: open_.insert(nextHandle_); return RecordBytes(KDISK_MOUNT_REPLY{0, nextHandle_++});
        case KDiskUnmount:
            // Erasing a handle that is not open does nothing, and the reply is status 0 either
            // way.
            open_.erase(uint64_t{As<KDISK_HANDLE_REQUEST>(request).Handle});
            return RecordBytes(uint32_t{0});
        case KDiskQueryInfo: {
            KDISK_QUERY_REPLY reply{};
            // The size reported is the size given at construction. The algorithm and header fields
            // are filled with fixed byte patterns.
            reply.Info.VolumeSize = disk_.size();
            std::memset(reply.Info.KeyAlgorithm, 0x11, 16);
            std::memset(reply.Info.HashAlgorithm, 0x22, 16);
            std::memset(reply.Info.DataAlgorithm, 0x33, 16);
            reply.Info.HeaderLength = kHeaderLength;
            std::memset(reply.Info.Header, 0x5A, kHeaderLength);
            return RecordBytes(reply);
        }
        case KDiskReadSectors: {
            const auto read = As<KDISK_READ_REQUEST>(request);
            const uint64_t offset = read.ByteOffset;
            const uint32_t length = read.Length;
            // As the service: a transfer for a disk no longer mounted is refused.
            if (open_.count(uint64_t{read.Handle}) == 0 || offset + length > disk_.size()) {
                return RecordBytes(KDISK_READ_REPLY{1, 0, 0});
            }
            // The reply holds the header at byte 0 and the disk bytes starting at sizeof(head).
            // The remaining bytes stay zero.
            std::vector<uint8_t> reply(length + kReadReplySlack, 0);
            const KDISK_READ_REPLY head{0, length, 0};
            std::memcpy(reply.data(), &head, sizeof(head));
            std::memcpy(reply.data() + sizeof(head), disk_.data() + offset, length);
            return reply;
        }
        case KDiskWriteSectors: {
            const auto write = As<KDISK_WRITE_REQUEST>(request);
            const uint64_t offset = write.ByteOffset;
            const uint32_t length = write.Length;
            // A write whose request carries fewer payload bytes than Length says is also refused.
            if (open_.count(uint64_t{write.Handle}) == 0 || offset + length > disk_.size() ||
                request.size() < sizeof(write) + length) {
                return RecordBytes(KDISK_WRITE_REPLY{1, write.Handle, offset, 0});
            }
            // While full, the write passes validation and echoes the full length, but the disk
            // bytes are left untouched.
            if (full_) return RecordBytes(KDISK_WRITE_REPLY{KDISK_REPLY_DISK_FULL, write.Handle, offset, length});
            std::memcpy(disk_.data() + offset, request.data() + sizeof(write), length);
            return RecordBytes(KDISK_WRITE_REPLY{0, write.Handle, offset, length});
        }
        case KDiskFlush:
            // A flush on a handle that is not open is not counted.
            if (open_.count(uint64_t{As<KDISK_HANDLE_REQUEST>(request).Handle}) == 0) return RecordBytes(uint32_t{9});
            ++flushes_;
            // A flush on an open handle is counted even while full.
            return RecordBytes(full_ ? KDISK_REPLY_DISK_FULL : uint32_t{0});
        default: return RecordBytes(uint32_t{1});
    }
}

size_t MemoryDiskService::Flushes() {
    std::lock_guard held(lock_);
    return flushes_;
}

void MemoryDiskService::SetFull(bool full) {
    std::lock_guard held(lock_);
    full_ = full;
}

std::vector<uint8_t> MemoryDiskService::Bytes(uint64_t offset, size_t length) {
    std::lock_guard held(lock_);
    // Returns the disk as it is now, including every write accepted so far.
    return std::vector<uint8_t>(disk_.begin() + offset, disk_.begin() + offset + length);
}

size_t MemoryDiskService::OpenDisks() {
    std::lock_guard held(lock_);
    // Counts handles mounted and not yet unmounted.
    return open_.size();
}

}  // namespace cvdrv::testing

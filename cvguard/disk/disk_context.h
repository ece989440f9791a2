#pragma once
// What the disk handlers share with the server that dispatches the driver's
// requests to them: the table of mounted disks, the pooled sector buffers of
// transfers, and the way back to the driver for answers sent later. The
// handlers see this and nothing else of the server.
#include <cstdint>

#include "cvguard/disk/disk_info.h"
#include "cvguard/server/fixed_buffer_pool.h"
#include "cvguard/server/inverted_call_server.h"

// Statuses of the service's replies beyond 0 (success).
inline constexpr uint32_t kMountFailed = 5;
inline constexpr uint32_t kUnknownDisk = 6;
inline constexpr uint32_t kTransferFailed = 9;

class DiskContext {
public:
    static constexpr uint32_t kSectorPoolItemSize = 0x20200;  // 131,072 bytes at a 512-byte-aligned address

    explicit DiskContext(CInvertedCallServer& replies) : replies_(replies) {}
    DiskContext(const DiskContext&) = delete;
    DiskContext& operator=(const DiskContext&) = delete;

    DiskTable& disks() { return disks_; }
    CFixedBufferPool& readPool() { return readPool_; }
    CFixedBufferPool& writePool() { return writePool_; }
    // The connection that answers a call after its handler returned.
    CInvertedCallServer& replies() { return replies_; }

protected:
    ~DiskContext() = default;

private:
    CInvertedCallServer& replies_;
    CFixedBufferPool readPool_;
    CFixedBufferPool writePool_;
    DiskTable disks_;
};

// Answers a call at once with a small reply (at most 32 bytes) that needs no
// pooled buffer, so that even without memory the driver gets its one answer.
void AnswerSmall(CInvertedCallServer& server, CallContext* context, const void* reply, uint32_t length);

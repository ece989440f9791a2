#pragma once
// The mount service's inverted-call server: the driver's disk requests
// (mount, unmount, query, read, write, backup) turned into work on image files
// and partitions.
#include <cstdint>
#include <mutex>
#include <string>

#include "cvdrv/kdisk/kdisk_records.h"
#include "cvguard/disk/disk_info.h"
#include "cvguard/server/fixed_buffer_pool.h"
#include "cvguard/server/inverted_call_server.h"

// Statuses of the service's replies beyond 0 (success).
inline constexpr uint32_t kMountFailed = 5;
inline constexpr uint32_t kUnknownDisk = 6;
inline constexpr uint32_t kTransferFailed = 9;

class CInvertedCallDiskAPIServer : public CInvertedCallServer {
public:
    static constexpr uint32_t kSectorPoolItemSize = 0x20200;  // 131,072 bytes at a 512-byte-aligned address

    explicit CInvertedCallDiskAPIServer(std::string pluginsFolder);
    ~CInvertedCallDiskAPIServer() override;

    // Force-dismounts every disk of the driver (a service stop), while the
    // server still answers for them.
    void DismountDisks() override;

    DiskTable& disks() { return disks_; }
    CFixedBufferPool& readPool() { return readPool_; }
    CFixedBufferPool& writePool() { return writePool_; }

protected:
    bool OnStart() override;
    void OnStop() override;
    int ProcessInvertedCall(CallContext* context, uint8_t* request, uint32_t requestLength, uint8_t* reply,
                            uint32_t& replyLength) override;

private:
    // Runs the transfer on this thread; it answers the call itself.
    void RunTransfer(CallContext* context, const uint8_t* request, bool write);
    int AnswerTransferFailure(CallContext* context, uint32_t type, const uint8_t* request, uint32_t requestLength);

    const std::string pluginsFolder_;
    std::mutex controlLock_;
    CFixedBufferPool readPool_;
    CFixedBufferPool writePool_;
    DiskTable disks_;
};

// Whether the cipher host has a cipher: without one the service can decrypt
// nothing, and every mount is answered KDISK_CANNOT_DECRYPT.
bool HostHasCiphers();

// Answers a call at once with a small reply (at most 32 bytes) that needs no
// pooled buffer, so that even without memory the driver gets its one answer.
void AnswerSmall(CInvertedCallServer& server, CallContext* context, const void* reply, uint32_t length);

#pragma once
// The service's record of a mounted disk, and the table of them keyed by the
// 64-bit handle the driver passes in every later request.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "cvcipher/crypt_types.h"
#include "platform/files/share_file.h"
#include "platform/sync/named_objects.h"
#include "cvguard/disk/cipher_pool.h"
#include "cvguard/disk/image_watch.h"
#include "cvguard/disk/transfer_gate.h"

inline constexpr uint32_t kNoFence = 0xFFFFFFFF;
inline constexpr uint32_t kMaxHeaderBlock = 1024;

class IdleThread;

struct DiskInfo {
    DiskInfo();
    ~DiskInfo();
    // Stops the background encryption, closes the file and destroys the
    // cipher contexts; later transfers fail.
    void Close();
    DiskInfo(const DiskInfo&) = delete;
    DiskInfo& operator=(const DiskInfo&) = delete;

    cv::files::File file;
    // Partitions: the mutex shared with the background encryption; it guards
    // the fence. Images have none (their fence never exists).
    std::shared_ptr<cv::sync::NamedMutex> diskMutex;
    std::atomic<int32_t> owner{0};  // diagnostic: who holds the disk mutex
    // Transfers that began to wait for the disk mutex, and those of them that
    // took it (or failed to): the background encryption lets the waiting
    // ones go first between its steps.
    std::atomic<uint64_t> fenceArrivals{0};
    std::atomic<uint64_t> fenceEntries{0};
    CipherPool ciphers;
    uint32_t sectorSize = 0;
    uint32_t mediaSectorSize = 512;
    uint32_t dataOffset = 0;
    uint64_t volumeSize = 0;
    // Changed under the disk mutex, by the background encryption.
    std::atomic<uint32_t> EncryptionFence{kNoFence};
    CryptGuid hashAlgo{};
    CryptGuid keyAlgo{};
    CryptGuid dataAlgo{};
    uint32_t headerLength = 0;
    uint8_t header[kMaxHeaderBlock]{};
    // The image file's extent as the disk knows it (partitions: not watched).
    ImageWatch watch;
    // Its transfers in flight, bounded so that it never holds every thread.
    TransferGate transfers;
    // A partition being encrypted in the background; it lives as long as the
    // record, so a write can always reach it.
    std::unique_ptr<IdleThread> idle;

    // Transfers hold it shared while they use the record; the unmount takes it
    // exclusively, so it waits for them before the file and context go.
    std::shared_mutex inUse;
    bool closed = false;  // under inUse
    // Writes hold it shared; a zeroing that punches a hole takes it alone,
    // so that no write lands in a unit between its leaving the records and
    // the punch.
    std::shared_mutex zeroing;
};

class DiskTable {
public:
    // Enters a filled record under the next handle (the first is 1); 0 when
    // no memory can be had.
    uint64_t AddDiskInfo(std::shared_ptr<DiskInfo> disk);
    // Null when the handle is not mounted.
    std::shared_ptr<DiskInfo> FindDiskInfo(uint64_t handle);
    // Takes the record out of the table; null when it was not there.
    std::shared_ptr<DiskInfo> RemoveDiskInfo(uint64_t handle);
    void Clear();

private:
    std::mutex lock_;
    uint64_t counter_ = 0;
    std::unordered_map<uint64_t, std::shared_ptr<DiskInfo>> disks_;
};

#pragma once
// The background encryption of a partition whose encryption in place the
// management program handed over: a thread at idle priority encrypts the
// sectors from the disk's fence on while the disk stays in use, in steps of
// 512 sectors that move the fence the transfers honour, and in batches of
// 16 MiB whose progress goes through the chunk journal
// (volume/partition/chunk_run.h), so that a crash at any point loses nothing.
// Between steps the transfers that wait for the disk mutex go first, and a
// batch is journalled without the disk mutex: only writes into that batch
// wait for its journal. It reads and writes only through the descriptor the
// mount opened as the requester.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <thread>

#include "cvguard/disk/disk_cipher_transform.h"
#include "cvguard/disk/progress_file.h"
#include "volume/partition/chunk_run.h"
#include "volume/partition/progress_counter.h"

struct DiskInfo;

class IdleThread {
public:
    static constexpr uint32_t kStepSectors = 512;

    // Encrypts `disk` from its fence on, on a thread of its own; the disk
    // outlives the thread (DiskInfo::Close stops it first).
    IdleThread(DiskInfo& disk, PartitionStateFiles files, std::string statusPath);
    ~IdleThread() { Stop(); }
    IdleThread(const IdleThread&) = delete;
    IdleThread& operator=(const IdleThread&) = delete;

    // The step under way is finished, what was encrypted is made durable
    // and counted, and the thread has ended.
    void Stop();

    // Called by a write before it takes the disk mutex: returns once no batch
    // that `count` sectors from `first` fall into is being journalled.
    void AwaitJournal(uint64_t first, uint32_t count);

    // Called by a write under the disk mutex before it stores `count` plain
    // sectors from `first`: those in the running batch above the fence are
    // journalled first. A Win32 error refuses the write.
    uint32_t BeforePlainWrite(uint64_t first, uint32_t count, const uint8_t* sectors);

private:
    void ThreadFunc();
    // The disk mutex, in waits of 1,000 ms; false when stopped or failed.
    bool LockDisk(bool atEnd);
    void UnlockDisk(uint64_t step);
    // Lets every transfer that waited for the disk mutex when it was released
    // take it before the next step; false when stopped.
    bool YieldToTransfers(uint64_t arrivedBefore);
    // Whether the batch's journal is being written and sectors [first, end)
    // meet the batch; under batchLock_.
    bool InJournallingBatch(uint64_t first, uint64_t end) const;
    // The batch from `first` of `count` sectors journalled; the disk mutex is
    // held only while the batch is marked as being journalled.
    uint32_t JournalBatch(const cv::volume::ChunkBatch& batch);
    // A batch from `first`: journalled, encrypted step by step, counted.
    // False when it stopped before its end.
    bool RunBatch(uint64_t first);
    // What was encrypted of a batch cut short is synced and counted.
    void Checkpoint();
    void Finish();

    DiskInfo& disk_;
    PartitionStateFiles files_;
    std::string statusPath_;
    cv::volume::FdSectorStore sectors_;
    DiskCipherTransform transform_;
    cv::volume::FolderJournalStore journal_;
    cv::volume::ProgressFileCounter counter_;
    cv::volume::ChunkRun run_;
    uint64_t committed_ = 0;  // the count in the progress file
    // The running batch, [batchFirst_, batchEnd_), batchEnd_ 0 without one;
    // set under the disk mutex when a batch begins.
    std::atomic<uint64_t> batchFirst_{0};
    std::atomic<uint64_t> batchEnd_{0};
    // While the batch's sources are read and journalled, writes into it wait.
    std::mutex batchLock_;
    std::condition_variable journalWritten_;
    bool journalling_ = false;  // under batchLock_
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

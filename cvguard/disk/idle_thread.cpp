#include "cvguard/disk/idle_thread.h"

#include <linux/ioprio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "cvguard/disk/disk_info.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/progress_file.h"

namespace {

using cv::volume::ChunkBatch;
using cv::volume::ChunkDirection;

constexpr uint32_t kMutexWaitMs = 1000;

// A batch costs three syncs (its journal, the device, the count): the
// largest batch the journal takes keeps them few. Only writes into the
// batch wait while its sources are read and journalled.
constexpr uint32_t kBatchBytes = 16u << 20;
static_assert(kBatchBytes / cv::volume::kMinChunkSectorSize <= cv::volume::kMaxChunkSectors);

// How often the thread looks whether the transfers it yields to got the disk
// mutex: they wake when it is released, within a scheduling round.
constexpr auto kYieldPoll = std::chrono::microseconds(100);

// Between steps the thread yields the processor and the disk to every other
// user of them. Holding the disk mutex it runs as they do: at idle priority
// a busy machine would leave it waiting for the processor or the disk while
// the disk's own transfers wait for it. Returns false when refused.
bool UseIdlePriority(bool idle) {
    const sched_param param{};
    const int ioPriority = idle ? IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0) : IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 4);
    const bool scheduled = ::pthread_setschedparam(::pthread_self(), idle ? SCHED_IDLE : SCHED_OTHER, &param) == 0;
    return ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, ioPriority) == 0 && scheduled;
}

int32_t ThreadId() { return static_cast<int32_t>(::syscall(SYS_gettid)); }

}  // namespace

IdleThread::IdleThread(DiskInfo& disk, PartitionStateFiles files, std::string statusPath)
    : disk_(disk),
      files_(std::move(files)),
      statusPath_(std::move(statusPath)),
      sectors_(disk.file.fd(), 0, disk.sectorSize, disk.volumeSize / disk.sectorSize),
      transform_(disk.ciphers),
      journal_(files_.folder.get(), files_.journalName),
      counter_(files_.folder.get(), files_.progressName, cv::volume::kPartitionEncrypt),
      run_(sectors_, journal_),
      committed_(disk.EncryptionFence),
      thread_([this] { ThreadFunc(); }) {}

void IdleThread::Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

bool IdleThread::InJournallingBatch(uint64_t first, uint64_t end) const {
    return journalling_ && first < batchEnd_ && batchFirst_ < end;
}

void IdleThread::AwaitJournal(uint64_t first, uint32_t count) {
    std::unique_lock held(batchLock_);
    journalWritten_.wait(held, [&] { return !InJournallingBatch(first, first + count); });
}

uint32_t IdleThread::BeforePlainWrite(uint64_t first, uint32_t count, const uint8_t* sectors) {
    // A batch marked between the write's AwaitJournal and its disk mutex:
    // its journal needs no disk mutex, so waiting here ends.
    AwaitJournal(first, count);
    const uint64_t fence = disk_.EncryptionFence;
    const uint64_t end = batchEnd_;
    const uint32_t size = sectors_.SectorSize();
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t sector = first + i;
        if (sector < fence || sector >= end) continue;
        if (const uint32_t error = run_.Amend(sector, std::span(sectors + size_t{i} * size, size));
            error != cv::win32::kSuccess) {
            return error;
        }
    }
    return cv::win32::kSuccess;
}

bool IdleThread::LockDisk(bool atEnd) {
    for (;;) {
        if (stop_) return false;
        const uint32_t waited = disk_.diskMutex->Wait(kMutexWaitMs);
        if (waited == cv::sync::kWaitTimeout) {
            if (atEnd) {
                CVGUARD_LOG("IdleThread:System to busy for proper end idle encrypting, owner=%x, waiting again\n",
                            static_cast<unsigned>(disk_.owner));
            } else {
                CVGUARD_LOG("IdleThread:System to busy for idle encrypting, owner=%x, waiting again\n",
                            static_cast<unsigned>(disk_.owner));
            }
            continue;
        }
        if (waited == cv::sync::kWaitFailed) {
            CVGUARD_LOG("ThreadFunc::Waiting failed (code %d)\n", static_cast<int>(waited));
            return false;
        }
        disk_.owner = ThreadId();
        UseIdlePriority(false);
        return true;
    }
}

void IdleThread::UnlockDisk(uint64_t step) {
    // Waiters log who held it last: the step, as a negative marker.
    disk_.owner = -static_cast<int32_t>(step / kStepSectors + 1);
    disk_.diskMutex->Release();
    UseIdlePriority(true);
}

bool IdleThread::YieldToTransfers(uint64_t arrivedBefore) {
    // Transfers arriving later wait for one step at most: the thread is not
    // starved by a steady stream of them.
    while (disk_.fenceEntries < arrivedBefore) {
        if (stop_) return false;
        std::this_thread::sleep_for(kYieldPoll);
    }
    return !stop_;
}

uint32_t IdleThread::JournalBatch(const ChunkBatch& batch) {
    // Marked under the disk mutex: a write either stored its sectors before,
    // and the sources read below hold them, or waits for the journal and
    // journals them as a change of the batch.
    if (!LockDisk(false)) return cv::win32::kOperationAborted;
    {
        std::lock_guard held(batchLock_);
        batchFirst_ = batch.firstSector;
        batchEnd_ = batch.firstSector + batch.count;
        journalling_ = true;
    }
    UnlockDisk(batch.firstSector);
    const uint32_t begun = run_.Begin(batch);
    {
        std::lock_guard held(batchLock_);
        journalling_ = false;
        if (begun != cv::win32::kSuccess) batchEnd_ = 0;
    }
    journalWritten_.notify_all();
    return begun;
}

void IdleThread::ThreadFunc() {
    // Later switches are not logged: one line per step would fill the log.
    if (!UseIdlePriority(true)) CVGUARD_LOG("IdleThread: idle priority refused\n");
    const uint64_t total = sectors_.SectorCount();
    CVGUARD_LOG("ThreadFunc::Count of processed sectors =%u\n", static_cast<unsigned>(committed_));
    CVGUARD_LOG("ThreadFunc::Status file = '%s'\n", statusPath_.c_str());
    CVGUARD_LOG("IdleCrypt: We'll process sectors from %u grand total %u\n", static_cast<unsigned>(committed_),
                static_cast<unsigned>(total));
    while (committed_ < total) {
        if (!RunBatch(committed_)) return;
    }
    Finish();
}

bool IdleThread::RunBatch(uint64_t first) {
    const uint32_t size = sectors_.SectorSize();
    ChunkBatch batch;
    batch.operation = cv::volume::kPartitionEncrypt;
    batch.direction = ChunkDirection::kUp;
    batch.sectorSize = size;
    batch.count = static_cast<uint32_t>(std::min<uint64_t>(kBatchBytes / size, sectors_.SectorCount() - first));
    batch.firstSector = first;
    batch.keyDigest = files_.keyDigest;
    const uint64_t end = first + batch.count;
    if (const uint32_t begun = JournalBatch(batch); begun != cv::win32::kSuccess) {
        if (!stop_) CVGUARD_LOG("ThreadFunc::the batch's journal failed, 0x%X.\n", begun);
        return false;
    }
    for (uint64_t step = first; step < end; step += kStepSectors) {
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(kStepSectors, end - step));
        CVGUARD_TRACE("ThreadFunc::BEGIN_OFFSET = %llu, REQUEST_SIZE=%u\n",
                      static_cast<unsigned long long>(step * size / 512), n * size / 512);
        if (!LockDisk(false)) {
            Checkpoint();
            return false;
        }
        CVGUARD_TRACE("ThreadFunc:WaitForMutex(%X) OK\n", static_cast<unsigned>(disk_.owner));
        const uint32_t error = run_.TransformSectors(transform_, step, n);
        if (error == cv::win32::kSuccess) disk_.EncryptionFence = static_cast<uint32_t>(step + n);
        const uint64_t arrived = disk_.fenceArrivals;
        UnlockDisk(step);
        if (error != cv::win32::kSuccess) {
            CVGUARD_LOG("ThreadFunc::WriteFileOffset failed, 0x%X.\n", error);
            Checkpoint();
            return false;
        }
        if (!YieldToTransfers(arrived)) {
            Checkpoint();
            return false;
        }
        CVGUARD_TRACE("Idle encrypted %u sectors begin from %u, new fence=%u\n", n, static_cast<unsigned>(step),
                      static_cast<unsigned>(step + n));
    }
    if (const uint32_t error = run_.Finish(counter_); error != cv::win32::kSuccess) {
        // The journal still covers the batch: the next mount finishes it.
        CVGUARD_LOG("ThreadFunc::the batch cannot be made durable, 0x%X.\n", error);
        return false;
    }
    batchEnd_ = 0;
    committed_ = end;
    return true;
}

void IdleThread::Checkpoint() {
    const uint64_t fence = disk_.EncryptionFence;
    if (fence <= committed_) return;
    // A failure leaves the journal covering the batch: the next mount finishes it.
    if (const uint32_t error = sectors_.Flush(); error != cv::win32::kSuccess) {
        CVGUARD_LOG("ThreadFunc::the encrypted sectors cannot be synced, 0x%X.\n", error);
        return;
    }
    if (const uint32_t error = counter_.Commit(fence); error != cv::win32::kSuccess) {
        CVGUARD_LOG("ThreadFunc::the count cannot be written, 0x%X.\n", error);
        return;
    }
    // The journal of the batch no longer starts at the count: the rest of the
    // batch is plain again as far as recovery goes, and is not journalled.
    batchEnd_ = 0;
    committed_ = fence;
}

void IdleThread::Finish() {
    if (LockDisk(true)) {
        disk_.EncryptionFence = kNoFence;
        UnlockDisk(sectors_.SectorCount());
    }
    // Every sector is encrypted, synced and counted. The journal goes first:
    // a crash between leaves a count that says so, never a journal without
    // its progress file.
    if (const uint32_t error = journal_.Remove(); error != cv::win32::kSuccess) {
        CVGUARD_LOG("IdleThread: the journal cannot be removed, %u\n", error);
        return;
    }
    if (const uint32_t error = cv::volume::FinishPartitionProgress(files_.folder.get(), files_.progressName);
        error != cv::win32::kSuccess) {
        CVGUARD_LOG("IdleThread: the progress file cannot be removed, %u\n", error);
        return;
    }
    CVGUARD_LOG("Operation is complete, deleting file with number of processed blocks <%s>\n", statusPath_.c_str());
}

// Sector reads and writes of a mounted disk: file I/O at the data area's
// positions in whole media sectors, the sector cipher in between, and the
// fence of a partition that is being encrypted in place (sectors below it are
// encrypted, the rest are stored as they are).
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/disk/idle_thread.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/wire_protocol.h"

namespace {

using namespace cvdrv;

constexpr uint32_t kChunkBytes = 131072;

// The longest read whose answer fits one call back to the driver. A longer
// one is answered with failure instead of not at all (no driver request is
// this large).
constexpr uint32_t kMaxReadLength = cv::devio::wire::kMaxInput - CInvertedCallServer::kCallIdLength - kReadReplySlack;

// Holds the disk mutex while a fence exists, so that a transfer and the
// background encryption never work on the same sectors at once.
class FenceLock {
public:
    FenceLock(DiskInfo& disk, const char* who) : disk_(disk) {
        if (!disk.diskMutex || disk.EncryptionFence == kNoFence) return;
        ++disk.fenceArrivals;
        uint32_t waited;
        while ((waited = disk.diskMutex->Wait(1000)) == cv::sync::kWaitTimeout) {
            CVGUARD_LOG("%s:System had to wait mutex, owner=%x, waiting again\n", who,
                        static_cast<unsigned>(disk.owner));
        }
        ++disk.fenceEntries;
        held_ = waited != cv::sync::kWaitFailed;
        if (held_) disk.owner = static_cast<int32_t>(::syscall(SYS_gettid));
    }
    ~FenceLock() {
        if (!held_) return;
        disk_.owner = -1;
        disk_.diskMutex->Release();
    }
    FenceLock(const FenceLock&) = delete;
    FenceLock& operator=(const FenceLock&) = delete;

private:
    DiskInfo& disk_;
    bool held_ = false;
};

// How many of `count` sectors from `first` lie below the fence.
uint32_t SectorsBelowFence(uint32_t fence, uint64_t first, uint32_t count) {
    if (fence == kNoFence) return count;
    return fence <= first ? 0 : static_cast<uint32_t>(std::min<uint64_t>(count, fence - first));
}

bool InsideDisk(const DiskInfo& disk, uint64_t offset, uint32_t length) {
    return offset <= disk.volumeSize && length <= disk.volumeSize - offset;
}

uint64_t RoundDown(uint64_t value, uint64_t unit) { return value / unit * unit; }
uint64_t RoundUp(uint64_t value, uint64_t unit) { return RoundDown(value + unit - 1, unit); }

// The data sectors in the file range [pos, pos + bytes) of whole media
// sectors (the header before the data area holds none): the first sector's
// number, how many, and where the first begins in the range.
struct DataSectors {
    uint64_t first = 0;
    uint32_t count = 0;
    size_t at = 0;
};

DataSectors DataSectorsIn(const DiskInfo& disk, uint64_t pos, size_t bytes) {
    const uint64_t start = std::max<uint64_t>(pos, disk.dataOffset);
    if (pos + bytes <= start) return {};
    return {(start - disk.dataOffset) / disk.sectorSize, uint32_t((pos + bytes - start) / disk.sectorSize),
            size_t(start - pos)};
}

// Whether a sector's stored bytes are all zeros: never written through the
// disk (no encrypted sector is all zeros), so it reads as zeros.
bool Unwritten(const uint8_t* sector, uint32_t length) {
    return sector[0] == 0 && std::memcmp(sector, sector + 1, length - 1) == 0;
}

// Runs the sector cipher over the data sectors of the range that lie below
// the fence, but for those `skipZeros` leaves as they are when all zeros;
// 0 or the cipher's failure code. False in `any` when the fence left nothing
// to do.
template <class Cipher>
int CipherSectors(DiskInfo& disk, uint8_t* buffer, uint64_t pos, size_t bytes, bool skipZeros, bool& any,
                  Cipher cipher) {
    const DataSectors sectors = DataSectorsIn(disk, pos, bytes);
    const uint32_t S = disk.sectorSize;
    const uint32_t crypt = SectorsBelowFence(disk.EncryptionFence, sectors.first, sectors.count);
    any = crypt != 0;
    if (crypt == 0) return 0;
    const auto skipped = [&](uint32_t i) { return skipZeros && Unwritten(buffer + sectors.at + size_t{i} * S, S); };
    const CipherPool::Lease lease(disk.ciphers);
    for (uint32_t i = 0; i < crypt;) {
        if (skipped(i)) {
            ++i;
            continue;
        }
        uint32_t run = 1;
        while (i + run < crypt && !skipped(i + run)) ++run;
        if (const int failed = cipher(lease.get(), buffer + sectors.at + size_t{i} * S, run,
                                      static_cast<uint32_t>(sectors.first + i))) {
            return failed;
        }
        i += run;
    }
    return 0;
}

// Reads whole media sectors of the file, [pos, pos + bytes), and turns the
// data sectors among them into plaintext. What the file never held reads as
// zeros (a sector cut by the end of the file as well: it cannot have been
// written through the disk, which writes whole sectors); data the file lost
// under the disk fails the read.
uint32_t ReadPlain(DiskInfo& disk, uint64_t pos, size_t bytes, uint8_t* buffer) {
    size_t done = 0;
    if (const uint32_t error = disk.file.ReadAt(pos, buffer, bytes, &done); error != cv::win32::kSuccess) {
        CVGUARD_LOG("ReadFileOffset failed, 0x%X.\n", error);
        return KDISK_REPLY_FAILED;
    }
    if (!disk.watch.Kept(disk.file.fd(), buffer, pos, pos + done, pos + bytes)) return KDISK_REPLY_FAILED;
    if (done < bytes) {
        // Past the end of the file, from the sector its end cuts on.
        uint64_t from = pos + done;
        if (from > disk.dataOffset)
            from = std::max(pos, disk.dataOffset + RoundDown(from - disk.dataOffset, disk.sectorSize));
        std::memset(buffer + (from - pos), 0, pos + bytes - from);
    }
    bool any = true;
    if (const int failed = CipherSectors(disk, buffer, pos, bytes, disk.watch.watching(), any, Image_DecryptSectors)) {
        CVGUARD_LOG("Image_DecryptSectors failed, 0x%X.\n", failed);
        return KDISK_REPLY_CIPHER_FAILED;
    }
    if (!any) CVGUARD_TRACE("ReadSector: Nothing to do, bypass decrypting\n");
    return 0;
}

struct MediaSpan {
    uint64_t begin;  // the request's file position
    uint64_t end;
    uint64_t first;  // rounded out to whole media sectors
    uint64_t last;
};

MediaSpan MediaSpanOf(const DiskInfo& disk, uint64_t offset, uint32_t length) {
    const uint64_t begin = disk.dataOffset + offset;
    return {begin, begin + length, RoundDown(begin, disk.mediaSectorSize),
            RoundUp(begin + length, disk.mediaSectorSize)};
}

// Sectors written plain into the batch the background encryption runs are
// journalled before they are written, so that its recovery knows them.
uint32_t JournalPlainWrite(DiskInfo& disk, const uint8_t* buffer, uint64_t pos, size_t bytes) {
    if (!disk.idle) return 0;
    const DataSectors sectors = DataSectorsIn(disk, pos, bytes);
    if (const uint32_t error = disk.idle->BeforePlainWrite(sectors.first, sectors.count, buffer + sectors.at);
        error != cv::win32::kSuccess) {
        CVGUARD_LOG("WriteSectors: the write cannot be journalled, %u\n", error);
        return KDISK_REPLY_FAILED;
    }
    return 0;
}

// A write into the batch whose journal the background encryption is writing
// waits for it before it takes the disk mutex, so that reads need not wait.
void AwaitBatchJournal(DiskInfo& disk, const MediaSpan& span) {
    if (!disk.idle) return;
    const DataSectors sectors = DataSectorsIn(disk, span.first, span.last - span.first);
    disk.idle->AwaitJournal(sectors.first, sectors.count);
}

// The status of the checks every transfer makes first, 0 when it may go on.
uint32_t CheckTransfer(DiskInfo& disk, uint64_t offset, uint32_t length, bool write, const char* who) {
    if (!InsideDisk(disk, offset, length)) {
        CVGUARD_LOG("%s: request beyond the end of the disk\n", who);
        return KDISK_REPLY_FAILED;
    }
    return disk.watch.Intact(disk.file.fd(), write) ? 0 : KDISK_REPLY_FAILED;
}

}  // namespace

bool WholeMediaSectors(const DiskInfo& disk, uint64_t offset, uint32_t length) {
    return (disk.dataOffset + offset) % disk.mediaSectorSize == 0 && length % disk.mediaSectorSize == 0;
}

uint32_t ReadDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, uint8_t* out, uint8_t* bounce) {
    if (const uint32_t refused = CheckTransfer(disk, offset, length, false, "ReadSectors"); refused != 0)
        return refused;
    if (length == 0) return 0;
    FenceLock fence(disk, "ReadSectors");
    const MediaSpan span = MediaSpanOf(disk, offset, length);
    if (span.first == span.begin && span.last == span.end) return ReadPlain(disk, span.begin, length, out);
    // Not whole media sectors: the sectors around it through the bounce buffer, chunk by chunk.
    for (uint64_t pos = span.first; pos < span.last; pos += kChunkBytes) {
        const size_t chunk = size_t(std::min<uint64_t>(kChunkBytes, span.last - pos));
        if (const uint32_t failed = ReadPlain(disk, pos, chunk, bounce); failed != 0) return failed;
        const uint64_t from = std::max(pos, span.begin), to = std::min(pos + chunk, span.end);
        std::memcpy(out + (from - span.begin), bounce + (from - pos), to - from);
    }
    return 0;
}

uint32_t WriteDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, const uint8_t* data, uint8_t* scratch) {
    if (const uint32_t refused = CheckTransfer(disk, offset, length, true, "WriteSectors"); refused != 0)
        return refused;
    if ((disk.file.access() & cv::files::kWrite) == 0) {
        CVGUARD_LOG("WriteSectors: the disk is mounted read-only\n");
        return KDISK_REPLY_FAILED;
    }
    const MediaSpan span = MediaSpanOf(disk, offset, length);
    AwaitBatchJournal(disk, span);
    FenceLock fence(disk, "WriteSectors");
    const uint32_t M = disk.mediaSectorSize;
    for (uint64_t pos = span.first; pos < span.last; pos += kChunkBytes) {
        const size_t chunk = size_t(std::min<uint64_t>(kChunkBytes, span.last - pos));
        const uint64_t from = std::max(pos, span.begin), to = std::min(pos + chunk, span.end);
        // Media sectors the request covers only in part keep the rest of their contents.
        if (from != pos) {
            if (const uint32_t failed = ReadPlain(disk, pos, M, scratch); failed != 0) return failed;
        }
        if (to != pos + chunk && (from == pos || chunk > M)) {
            if (const uint32_t failed = ReadPlain(disk, pos + chunk - M, M, scratch + chunk - M); failed != 0) {
                return failed;
            }
        }
        std::memcpy(scratch + (from - pos), data + (from - span.begin), to - from);
        bool any = true;
        if (const int failed = CipherSectors(disk, scratch, pos, chunk, false, any, Image_EncryptSectors)) {
            CVGUARD_LOG("Image_EncryptSectors failed, %u\n", failed);
            return KDISK_REPLY_CIPHER_FAILED;
        }
        if (!any) CVGUARD_TRACE("WriteSectors:Nothing to crypt, bypass crypting!\n");
        if (const uint32_t failed = JournalPlainWrite(disk, scratch, pos, chunk); failed != 0) return failed;
        size_t done = 0;
        const uint32_t error = disk.file.WriteAt(pos, scratch, chunk, &done);
        if (error != cv::win32::kSuccess || done != chunk) {
            CVGUARD_LOG("WriteFileOffset failed, %u\n", error);
            return error == cv::win32::kDiskFull ? KDISK_REPLY_DISK_FULL : KDISK_REPLY_FAILED;
        }
        disk.watch.Written(pos, pos + chunk);
    }
    return 0;
}

void ReadSectors(const TransferWork& transfer) {
    DiskContext& service = *transfer.service;
    CInvertedCallServer& replies = service.replies();
    const uint32_t length = transfer.length;
    uint32_t status = KDISK_REPLY_FAILED;
    uint8_t* reply = length <= kMaxReadLength
                         ? IcAllocateOutputBuffer(length + kReadReplySlack, replies, *transfer.context)
                         : nullptr;
    if (reply != nullptr) {
        // The data starts at the first 512-byte boundary past the reply's fixed part.
        const uintptr_t fixedEnd = reinterpret_cast<uintptr_t>(reply) + sizeof(KDISK_READ_REPLY);
        uint8_t* data = reinterpret_cast<uint8_t*>((fixedEnd + 511) & ~uintptr_t{511});
        std::shared_ptr<DiskInfo> disk = service.disks().FindDiskInfo(transfer.handle);
        if (!disk) {
            CVGUARD_LOG("FindDiskInfo failed\n");
        } else {
            std::shared_lock inUse(disk->inUse);
            const bool whole = WholeMediaSectors(*disk, transfer.offset, length);
            void* bounce = whole || disk->closed ? nullptr : service.readPool().Allocate();
            if (disk->closed) {
                status = KDISK_REPLY_FAILED;
            } else if (!whole && bounce == nullptr) {
                CVGUARD_LOG("Allocate failed\n");
                status = KDISK_REPLY_NO_MEMORY;
            } else {
                status = ReadDiskData(*disk, transfer.offset, length, data, static_cast<uint8_t*>(bounce));
            }
            service.readPool().Free(bounce);
        }
        if (status == 0) {
            const KDISK_READ_REPLY head{0, length, static_cast<uint16_t>(data - reply - sizeof(head))};
            std::memcpy(reply, &head, sizeof(head));
            IcSendAsyncResponse(transfer.context, length + kReadReplySlack, reply, replies);
        }
        IcFreeOutputBuffer(reply, replies);
    }
    if (status != 0) {
        uint8_t failed[kReadReplyFailedLength] = {};
        std::memcpy(failed, &status, sizeof(status));
        AnswerSmall(replies, transfer.context, failed, sizeof(failed));
    }
}

uint32_t WithWriteScratch(DiskContext& service, uint64_t handle,
                          const std::function<uint32_t(DiskInfo&, uint8_t*)>& work) {
    std::shared_ptr<DiskInfo> disk = service.disks().FindDiskInfo(handle);
    if (!disk) {
        CVGUARD_LOG("FindDiskInfo failed\n");
        return KDISK_REPLY_INVALID_PARAMETER;
    }
    void* scratch = service.writePool().Allocate();
    if (scratch == nullptr) {
        CVGUARD_LOG("Allocate failed\n");
        return KDISK_REPLY_NO_MEMORY;
    }
    std::shared_lock inUse(disk->inUse);
    const uint32_t status = disk->closed ? KDISK_REPLY_FAILED : work(*disk, static_cast<uint8_t*>(scratch));
    service.writePool().Free(scratch);
    return status;
}

uint32_t WriteStatus(DiskContext& service, const TransferWork& transfer) {
    return WithWriteScratch(service, transfer.handle, [&](DiskInfo& disk, uint8_t* scratch) {
        std::shared_lock zeroing(disk.zeroing);
        return WriteDiskData(disk, transfer.offset, transfer.length, transfer.data, scratch);
    });
}

void WriteSectors(const TransferWork& transfer) {
    const KDISK_WRITE_REPLY reply{WriteStatus(*transfer.service, transfer), transfer.handle, transfer.offset,
                                  transfer.length};
    // Also releases the held request slot that carried the data.
    AnswerSmall(transfer.service->replies(), transfer.context, &reply, sizeof(reply));
}

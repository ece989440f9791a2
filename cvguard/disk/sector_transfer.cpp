// Sector reads and writes of a mounted disk: file I/O at the data area's
// positions, the sector cipher in between, and the fence of a partition that
// is being encrypted in place (sectors below it are encrypted, the rest are
// stored as they are).
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "cvguard/disk/disk_api_server.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/service_logger.h"
#include "platform/base/win32_errors.h"
#include "platform/devio/wire_protocol.h"

namespace {

constexpr uint32_t kChunkBytes = 131072;

// The longest read whose answer fits one call back to the driver. A longer
// one is answered with failure instead of not at all (no driver request is
// this large).
constexpr uint32_t kMaxReadLength =
    cv::devio::wire::kMaxInput - CInvertedCallServer::kCallIdLength - cvdrv::kReadReplySlack;

// Holds the disk mutex while a fence exists, so that a transfer and the
// background encryption never work on the same sectors at once.
class FenceLock {
public:
    FenceLock(DiskInfo& disk, const char* who) : disk_(disk) {
        if (!disk.diskMutex || disk.EncryptionFence == kNoFence) return;
        uint32_t waited;
        while ((waited = disk.diskMutex->Wait(1000)) == cv::sync::kWaitTimeout) {
            CVGUARD_LOG("%s:System had to wait mutex, owner=%x, waiting again\n", who,
                        static_cast<unsigned>(disk.owner));
        }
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

// Reads whole sectors and decrypts those below the fence. An image file may
// end before its volume does (new images are created with a hole), so what
// lies past the end of the file reads as plaintext zeros, not as decrypted
// zeros. A sector cut by the end of the file is counted as missing too: it
// cannot have been written through the disk, which writes whole sectors, and
// a part of a ciphertext sector does not decrypt.
bool ReadSectorRun(DiskInfo& disk, uint64_t first, uint32_t count, uint8_t* buffer) {
    const size_t length = size_t{count} * disk.sectorSize;
    size_t done = 0;
    const uint32_t error = disk.file.ReadAt(disk.dataOffset + first * disk.sectorSize, buffer, length, &done);
    if (error != cv::win32::kSuccess) {
        CVGUARD_LOG("ReadFileOffset failed, 0x%X.\n", error);
        return false;
    }
    const uint32_t stored = static_cast<uint32_t>(done / disk.sectorSize);
    std::memset(buffer + size_t{stored} * disk.sectorSize, 0, length - size_t{stored} * disk.sectorSize);
    const uint32_t crypt = SectorsBelowFence(disk.EncryptionFence, first, stored);
    if (crypt == 0) {
        CVGUARD_LOG("ReadSector: Nothing to do, bypass decrypting\n");
        return true;
    }
    const CipherPool::Lease cipher(disk.ciphers);
    if (const int failed = Image_DecryptSectors(cipher.get(), buffer, crypt, static_cast<uint32_t>(first))) {
        CVGUARD_LOG("Image_DecryptSectors failed, 0x%X.\n", failed);
        return false;
    }
    return true;
}

}  // namespace

bool ReadDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, uint8_t* out, uint8_t* bounce) {
    if (!InsideDisk(disk, offset, length)) {
        CVGUARD_LOG("ReadSectors: request beyond the end of the disk\n");
        return false;
    }
    if (length == 0) return true;
    FenceLock fence(disk, "ReadSectors");
    const uint32_t S = disk.sectorSize;
    if (offset % S == 0 && length % S == 0) return ReadSectorRun(disk, offset / S, length / S, out);
    // Not whole sectors: through the bounce buffer, chunk by chunk.
    uint64_t sector = offset / S;
    uint32_t skip = static_cast<uint32_t>(offset % S);
    for (uint32_t copied = 0; copied < length;) {
        const uint32_t count = std::min(kChunkBytes / S, (skip + (length - copied) + S - 1) / S);
        if (!ReadSectorRun(disk, sector, count, bounce)) return false;
        const uint32_t take = std::min(count * S - skip, length - copied);
        std::memcpy(out + copied, bounce + skip, take);
        copied += take;
        sector += count;
        skip = 0;
    }
    return true;
}

bool WriteDiskData(DiskInfo& disk, uint64_t offset, uint32_t length, const uint8_t* data, uint8_t* scratch) {
    if (!InsideDisk(disk, offset, length)) {
        CVGUARD_LOG("WriteSectors: request beyond the end of the disk\n");
        return false;
    }
    if ((disk.file.access() & cv::files::kWrite) == 0) {
        CVGUARD_LOG("WriteSectors: the disk is mounted read-only\n");
        return false;
    }
    FenceLock fence(disk, "WriteSectors");
    const uint32_t S = disk.sectorSize;
    uint64_t sector = offset / S;
    uint32_t skip = static_cast<uint32_t>(offset % S);
    for (uint32_t written = 0; written < length;) {
        const uint32_t count = std::min(kChunkBytes / S, (skip + (length - written) + S - 1) / S);
        const uint32_t take = std::min(count * S - skip, length - written);
        // Sectors the request covers only in part keep the rest of their plaintext.
        const bool partialHead = skip != 0;
        const bool partialTail = (skip + take) % S != 0;
        if (partialHead && !ReadSectorRun(disk, sector, 1, scratch)) return false;
        if (partialTail && !(partialHead && count == 1) &&
            !ReadSectorRun(disk, sector + count - 1, 1, scratch + size_t{count - 1} * S)) {
            return false;
        }
        std::memcpy(scratch + skip, data + written, take);
        const uint32_t crypt = SectorsBelowFence(disk.EncryptionFence, sector, count);
        if (crypt == 0) {
            CVGUARD_LOG("WriteSectors:Nothing to crypt, bypass crypting!\n");
        } else if (const int failed = Image_EncryptSectors(CipherPool::Lease(disk.ciphers).get(), scratch, crypt,
                                                           static_cast<uint32_t>(sector))) {
            CVGUARD_LOG("Image_EncryptSectors failed, %u\n", failed);
            return false;
        }
        size_t done = 0;
        const uint32_t error =
            disk.file.WriteAt(disk.dataOffset + sector * S, scratch, size_t{count} * S, &done);
        if (error != cv::win32::kSuccess || done != size_t{count} * S) {
            CVGUARD_LOG("WriteFileOffset failed, %u\n", error);
            return false;
        }
        written += take;
        sector += count;
        skip = 0;
    }
    return true;
}

void ReadSectors(const TransferWork& transfer) {
    CInvertedCallDiskAPIServer& server = *transfer.server;
    const uint32_t length = transfer.length;
    bool ok = false;
    uint8_t* reply = length <= kMaxReadLength
                         ? IcAllocateOutputBuffer(length + cvdrv::kReadReplySlack, server, *transfer.context)
                         : nullptr;
    if (reply != nullptr) {
        // The data starts at the first 512-byte boundary past the reply's fixed part.
        const uintptr_t fixedEnd = reinterpret_cast<uintptr_t>(reply) + sizeof(cvdrv::KDISK_READ_REPLY);
        uint8_t* data = reinterpret_cast<uint8_t*>((fixedEnd + 511) & ~uintptr_t{511});
        std::shared_ptr<DiskInfo> disk = server.disks().FindDiskInfo(transfer.handle);
        if (!disk) {
            CVGUARD_LOG("FindDiskInfo failed\n");
        } else {
            std::shared_lock inUse(disk->inUse);
            const bool aligned = transfer.offset % disk->sectorSize == 0 && length % disk->sectorSize == 0;
            void* bounce = aligned || disk->closed ? nullptr : server.readPool().Allocate();
            if (!aligned && bounce == nullptr && !disk->closed) CVGUARD_LOG("Allocate failed\n");
            ok = !disk->closed && (aligned || bounce != nullptr) &&
                 ReadDiskData(*disk, transfer.offset, length, data, static_cast<uint8_t*>(bounce));
            server.readPool().Free(bounce);
        }
        if (ok) {
            const cvdrv::KDISK_READ_REPLY head{0, length, static_cast<uint16_t>(data - reply - sizeof(head))};
            std::memcpy(reply, &head, sizeof(head));
            IcSendAsyncResponse(transfer.context, length + cvdrv::kReadReplySlack, reply, server);
        }
        IcFreeOutputBuffer(reply, server);
    }
    if (!ok) {
        const uint8_t failed[cvdrv::kReadReplyFailedLength] = {kTransferFailed};
        AnswerSmall(server, transfer.context, failed, sizeof(failed));
    }
}

void WriteSectors(const TransferWork& transfer) {
    CInvertedCallDiskAPIServer& server = *transfer.server;
    bool ok = false;
    std::shared_ptr<DiskInfo> disk = server.disks().FindDiskInfo(transfer.handle);
    if (!disk) {
        CVGUARD_LOG("FindDiskInfo failed\n");
    } else if (void* scratch = server.writePool().Allocate(); scratch == nullptr) {
        CVGUARD_LOG("Allocate failed\n");
    } else {
        std::shared_lock inUse(disk->inUse);
        ok = !disk->closed && WriteDiskData(*disk, transfer.offset, transfer.length, transfer.data, static_cast<uint8_t*>(scratch));
        server.writePool().Free(scratch);
    }
    const cvdrv::KDISK_WRITE_REPLY reply{ok ? 0 : kTransferFailed, transfer.handle, transfer.offset, transfer.length};
    // Also releases the held request slot that carried the data.
    AnswerSmall(server, transfer.context, &reply, sizeof(reply));
}

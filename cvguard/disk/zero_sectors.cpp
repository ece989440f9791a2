// Discards and zeroings of a mounted image's disk: the whole sectors of the
// range become a hole of the image file (so a new file system's tables never
// travel the road as zeros), the sectors at its ends it covers in part are
// written as encrypted zeros.
#include <fcntl.h>
#include <linux/falloc.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cvguard/disk/disk_context.h"
#include "cvguard/disk/disk_handlers.h"
#include "cvguard/service_logger.h"

namespace {

using namespace cvdrv;

constexpr uint32_t kPiece = kMaxWritePiece;

// Writes encrypted zeros over [offset, end) of the disk, a piece at a time.
uint32_t WriteZeros(DiskInfo& disk, uint64_t offset, uint64_t end, uint8_t* scratch) {
    static const uint8_t kZeros[kPiece] = {};
    for (uint64_t at = offset; at < end;) {
        const auto length = static_cast<uint32_t>(std::min<uint64_t>(kPiece, end - at));
        if (const uint32_t failed = WriteDiskData(disk, at, length, kZeros, scratch); failed != 0) return failed;
        at += length;
    }
    return 0;
}

// Punches the disk's whole sectors [first, last) out of the image file.
uint32_t Punch(DiskInfo& disk, uint64_t first, uint64_t last) {
    const uint64_t begin = disk.dataOffset + first, end = disk.dataOffset + last;
    if (!disk.watch.ForgetBeforePunch(disk.file.fd(), begin, end)) {
        CVGUARD_LOG("ZeroSectors: the image's records cannot forget the range (%s): zeros are written instead\n",
                    std::strerror(errno));
        return KDISK_REPLY_NOT_SUPPORTED;
    }
    if (::fallocate(disk.file.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(begin), off_t(end - begin)) !=
        0) {
        const int error = errno;
        CVGUARD_LOG("ZeroSectors: no hole can be punched into the image (%s)\n", std::strerror(error));
        return error == EOPNOTSUPP ? KDISK_REPLY_NOT_SUPPORTED : KDISK_REPLY_FAILED;
    }
    return 0;
}

}  // namespace

uint32_t ZeroDiskData(DiskInfo& disk, uint64_t offset, uint64_t length, uint8_t* scratch) {
    if (offset > disk.volumeSize || length > disk.volumeSize - offset) {
        CVGUARD_LOG("ZeroSectors: request beyond the end of the disk\n");
        return KDISK_REPLY_FAILED;
    }
    if ((disk.file.access() & cv::files::kWrite) == 0) {
        CVGUARD_LOG("ZeroSectors: the disk is mounted read-only\n");
        return KDISK_REPLY_FAILED;
    }
    if (!disk.watch.MayPunch() || disk.EncryptionFence != kNoFence) return KDISK_REPLY_NOT_SUPPORTED;
    if (!disk.watch.Intact(disk.file.fd(), true)) return KDISK_REPLY_FAILED;
    std::unique_lock alone(disk.zeroing);
    const uint64_t S = disk.sectorSize, end = offset + length;
    const uint64_t first = std::min((offset + S - 1) / S * S, end), last = std::max(end / S * S, first);
    if (first == last) return WriteZeros(disk, offset, end, scratch);
    if (const uint32_t failed = WriteZeros(disk, offset, first, scratch); failed != 0) return failed;
    if (const uint32_t failed = WriteZeros(disk, last, end, scratch); failed != 0) return failed;
    return Punch(disk, first, last);
}

uint32_t ZeroSectorsFunc(DiskContext& service, uint64_t handle, uint64_t offset, uint64_t length) {
    return WithWriteScratch(
        service, handle, [&](DiskInfo& disk, uint8_t* scratch) { return ZeroDiskData(disk, offset, length, scratch); });
}

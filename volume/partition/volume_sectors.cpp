/*
 * Finds a volume's sector size and sector count, and moves whole sectors between caller buffers
 * and the volume through one reusable buffer. ReadVolumeGeometry asks a block device for its
 * logical sector size and byte length; for a regular file it uses the given sector size and the
 * file's size. VolumeSectorStore checks each request against the sector count, then splits it into
 * pieces no larger than its buffer and copies each piece through it. The buffer is wiped once a
 * transfer has finished.
 */
#include "volume/partition/volume_sectors.h"

#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/base/last_error.h"
#include "platform/base/win32_errors.h"
#include "volume/partition/chunk_journal.h"

namespace cv::volume {
namespace {

// Data moves in pieces of this size through the locked buffer.
constexpr size_t kBounceBytes = 1024 * 1024;

// A power of two within the chunk bounds: size & (size - 1) is zero only when a single bit is set,
// e.g. 4096 & 4095 = 0.
bool UsableSectorSize(uint32_t size) {
    return size >= kMinChunkSectorSize && size <= kMaxChunkSectorSize && (size & (size - 1)) == 0;
}

}  // namespace

uint32_t ReadVolumeGeometry(const files::File& volume, uint32_t fileSectorSize, VolumeGeometry& out) {
    struct stat info {};
    if (::fstat(volume.fd(), &info) != 0) return Win32ErrorFromErrno(errno);
    uint32_t sectorSize = fileSectorSize;
    uint64_t bytes = uint64_t(info.st_size);
    if (S_ISBLK(info.st_mode)) {
        int logical = 0;
        // For a block device, st_size is not the device's length, so the byte count comes from
        // BLKGETSIZE64 and replaces it.
        if (::ioctl(volume.fd(), BLKSSZGET, &logical) != 0 || ::ioctl(volume.fd(), BLKGETSIZE64, &bytes) != 0) {
            return Win32ErrorFromErrno(errno);
        }
        // A non-positive answer becomes 0 rather than wrapping to a huge unsigned size.
        sectorSize = logical > 0 ? uint32_t(logical) : 0;
    } else if (!S_ISREG(info.st_mode)) {
        return win32::kAccessDenied;
    }
    if (!UsableSectorSize(sectorSize)) return win32::kInvalidParameter;
    // The sector count rounds down, so a trailing partial sector is left out: 1000 bytes at 512
    // give 1 sector.
    out = {sectorSize, bytes / sectorSize};
    return win32::kSuccess;
}

// The buffer holds at least one full sector even when sectors are larger than the usual piece
// size.
VolumeSectorStore::VolumeSectorStore(const files::File& volume, const VolumeGeometry& geometry)
    : volume_(volume), geometry_(geometry), bounce_(std::max<size_t>(kBounceBytes, geometry.sectorSize)) {}

// Written so that first + count is never computed and so cannot overflow: with 100 sectors, first
// 98 and count 2 pass, count 3 fails.
bool VolumeSectorStore::InRange(uint64_t first, uint32_t count) const {
    return first <= geometry_.totalSectors && count <= geometry_.totalSectors - first;
}

uint32_t VolumeSectorStore::ReadSectors(uint64_t first, uint32_t count, uint8_t* out) {
    if (!valid() || !InRange(first, count)) return win32::kInvalidParameter;
    // Widened before the multiply so the byte count does not overflow in 32 bits.
    const size_t total = size_t(count) * geometry_.sectorSize;
    const uint64_t start = first * geometry_.sectorSize;
    for (size_t at = 0; at < total;) {
        const size_t piece = std::min(bounce_.size(), total - at);
        size_t done = 0;
        const uint32_t error = volume_.ReadAt(start + at, bounce_.data(), piece, &done);
        if (error != win32::kSuccess) return error;
        // A short read means the volume ended early, reported as end of file.
        if (done != piece) return win32::kHandleEof;
        std::memcpy(out + at, bounce_.data(), piece);
        at += piece;
    }
    bounce_.Wipe();
    return win32::kSuccess;
}

uint32_t VolumeSectorStore::WriteSectors(uint64_t first, uint32_t count, const uint8_t* data) {
    if (!valid() || !InRange(first, count)) return win32::kInvalidParameter;
    const size_t total = size_t(count) * geometry_.sectorSize;
    const uint64_t start = first * geometry_.sectorSize;
    for (size_t at = 0; at < total;) {
        const size_t piece = std::min(bounce_.size(), total - at);
        std::memcpy(bounce_.data(), data + at, piece);
        size_t done = 0;
        const uint32_t error = volume_.WriteAt(start + at, bounce_.data(), piece, &done);
        if (error != win32::kSuccess) return error;
        // A short write is reported as a write fault.
        if (done != piece) return win32::kWriteFault;
        at += piece;
    }
    bounce_.Wipe();
    return win32::kSuccess;
}

uint32_t VolumeSectorStore::Flush() { return volume_.FlushData(); }

}  // namespace cv::volume

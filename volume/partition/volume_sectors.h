#pragma once
// The sectors of a volume worked on in place: its geometry, and a sector
// store over the volume's File that moves data through a page-locked,
// page-aligned buffer, so that transfers bypass the page cache (the File
// uses direct I/O) and plaintext never reaches swap.
#include <cstdint>

#include "platform/files/share_file.h"
#include "platform/memory/locked_memory.h"
#include "volume/partition/sector_store.h"

namespace cv::volume {

struct VolumeGeometry {
    uint32_t sectorSize = 0;
    uint64_t totalSectors = 0;
};

// A block device's logical sector size (BLKSSZGET) and whole sectors of its
// size (BLKGETSIZE64); a regular file (tests) has sectors of
// `fileSectorSize` and its size. A Win32 error; 87 for a sector size that
// is no power of two from 512 to 65536.
uint32_t ReadVolumeGeometry(const files::File& volume, uint32_t fileSectorSize, VolumeGeometry& out);

class VolumeSectorStore final : public SectorStore {
public:
    // The File stays the caller's; check valid() afterwards.
    VolumeSectorStore(const files::File& volume, const VolumeGeometry& geometry);

    bool valid() const { return bounce_.valid() && bounce_.data() != nullptr; }
    uint32_t SectorSize() const override { return geometry_.sectorSize; }
    uint64_t SectorCount() const override { return geometry_.totalSectors; }
    // Every sector asked for, or a failure: a short read is 38, never a
    // smaller count.
    uint32_t ReadSectors(uint64_t first, uint32_t count, uint8_t* out) override;
    uint32_t WriteSectors(uint64_t first, uint32_t count, const uint8_t* data) override;
    uint32_t Flush() override;

private:
    bool InRange(uint64_t first, uint32_t count) const;

    const files::File& volume_;
    VolumeGeometry geometry_;
    mem::LockedBuffer bounce_;
};

}  // namespace cv::volume

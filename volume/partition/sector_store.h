#pragma once
// The sectors an operation in place reads and rewrites: a block device's or
// an image file's, through one interface with 64-bit sector numbers.
// Results are Win32 errors.
#include <cstdint>

namespace cv::volume {

class SectorStore {
public:
    virtual ~SectorStore() = default;
    virtual uint32_t SectorSize() const = 0;
    virtual uint64_t SectorCount() const = 0;
    virtual uint32_t ReadSectors(uint64_t first, uint32_t count, uint8_t* out) = 0;
    virtual uint32_t WriteSectors(uint64_t first, uint32_t count, const uint8_t* data) = 0;
    // What was written is on stable storage.
    virtual uint32_t Flush() = 0;
};

// Sectors of a descriptor (a block device or a regular file) from a byte
// offset on; data moves through the process's file calls
// (platform/files/file_calls.h). The descriptor stays the caller's.
class FdSectorStore final : public SectorStore {
public:
    FdSectorStore(int fd, uint64_t byteOffset, uint32_t sectorSize, uint64_t sectorCount)
        : fd_(fd), offset_(byteOffset), sectorSize_(sectorSize), sectorCount_(sectorCount) {}

    uint32_t SectorSize() const override { return sectorSize_; }
    uint64_t SectorCount() const override { return sectorCount_; }
    uint32_t ReadSectors(uint64_t first, uint32_t count, uint8_t* out) override;
    uint32_t WriteSectors(uint64_t first, uint32_t count, const uint8_t* data) override;
    uint32_t Flush() override;

private:
    bool InRange(uint64_t first, uint32_t count) const;

    int fd_;
    uint64_t offset_;
    uint32_t sectorSize_;
    uint64_t sectorCount_;
};

}  // namespace cv::volume

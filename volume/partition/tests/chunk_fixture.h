#pragma once
// What the chunk journal's tests share: a store of sectors in a file of a
// scratch folder that also holds the journal and the progress file, a
// transform that is easy to check (each byte moved by its sector's number),
// and the sectors' contents before and after.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/unique_fd.h"
#include "volume/partition/chunk_run.h"

namespace cv::volume::testing {

using Bytes = std::vector<uint8_t>;

inline constexpr uint32_t kFixtureOperation = 1160;
inline constexpr const char* kJournalName = "{7d1e0c44-2b4f-4d6e-9a51-0c1f8f3e2a10}.jnl";
inline constexpr const char* kProgressName = "{7d1e0c44-2b4f-4d6e-9a51-0c1f8f3e2a10}.bin";

inline ChunkKeyDigest FixtureDigest(uint8_t seed = 1) {
    ChunkKeyDigest digest;
    for (size_t i = 0; i < digest.size(); ++i) digest[i] = uint8_t(seed + i);
    return digest;
}

// Up adds (sector + 1) to every byte, down takes it away again.
class ShiftTransform final : public SectorTransform {
public:
    explicit ShiftTransform(uint32_t sectorSize) : sectorSize_(sectorSize) {}
    bool Transform(ChunkDirection direction, uint64_t first, uint32_t count, uint8_t* sectors) override {
        for (uint32_t s = 0; s < count; ++s) {
            const auto shift = uint8_t(first + s + 1);
            for (uint32_t i = 0; i < sectorSize_; ++i) {
                uint8_t& byte = sectors[size_t(s) * sectorSize_ + i];
                byte = direction == ChunkDirection::kUp ? uint8_t(byte + shift) : uint8_t(byte - shift);
            }
        }
        return true;
    }

private:
    uint32_t sectorSize_;
};

// Distinct contents for every sector (no two sectors alike, none all zero).
inline Bytes SourceSectors(uint64_t count, uint32_t sectorSize) {
    Bytes bytes(count * sectorSize);
    uint32_t state = 0x12345678;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = uint8_t(state >> 16);
    }
    return bytes;
}

// What the sectors from `first` on look like transformed `direction`.
inline Bytes Transformed(Bytes bytes, uint32_t sectorSize, ChunkDirection direction, uint64_t first = 0) {
    ShiftTransform(sectorSize).Transform(direction, first, uint32_t(bytes.size() / sectorSize), bytes.data());
    return bytes;
}

// A scratch folder with a disk file of `sectors` sectors.
class ChunkFolder {
public:
    ChunkFolder(uint64_t sectors, uint32_t sectorSize) : sectorSize_(sectorSize) {
        std::string pattern = (std::filesystem::temp_directory_path() / "cvchunk.XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        folder_.Reset(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        disk_.Reset(::open((path_ / "disk").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        original_ = SourceSectors(sectors, sectorSize);
        EXPECT_EQ(::pwrite(disk_.get(), original_.data(), original_.size(), 0), ssize_t(original_.size()));
        sectorCount_ = sectors;
    }
    ~ChunkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    Bytes Disk() const {
        Bytes bytes(original_.size());
        EXPECT_EQ(::pread(disk_.get(), bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
        return bytes;
    }
    void WriteDisk(uint64_t sector, const Bytes& bytes) const {
        ASSERT_EQ(::pwrite(disk_.get(), bytes.data(), bytes.size(), off_t(sector * sectorSize_)),
                  ssize_t(bytes.size()));
    }
    FdSectorStore Store() const { return FdSectorStore(disk_.get(), 0, sectorSize_, sectorCount_); }
    FolderJournalStore Journal() const { return FolderJournalStore(folder_.get(), kJournalName); }

    const std::filesystem::path& path() const { return path_; }
    int folder() const { return folder_.get(); }
    int disk() const { return disk_.get(); }
    const Bytes& original() const { return original_; }
    uint32_t sectorSize() const { return sectorSize_; }
    uint64_t sectorCount() const { return sectorCount_; }

private:
    std::filesystem::path path_;
    UniqueFd folder_;
    UniqueFd disk_;
    Bytes original_;
    uint32_t sectorSize_;
    uint64_t sectorCount_ = 0;
};

// A count kept in memory, with every commit seen.
class MemoryCounter final : public ChunkCounter {
public:
    uint32_t Commit(uint64_t count) override {
        commits.push_back(count);
        return 0;
    }
    std::vector<uint64_t> commits;
};

}  // namespace cv::volume::testing

#pragma once
// The count of a partition's chunk runs kept in its progress file: each
// commit rewrites the file's count and operation in place and syncs them.
// Partitions of 2^32 - 1 sectors or more have no operation in place, so a
// count past 32 bits is refused.
#include <cstdint>
#include <string>

#include "volume/partition/chunk_run.h"

namespace cv::volume {

class ProgressFileCounter final : public ChunkCounter {
public:
    ProgressFileCounter(int folderFd, std::string name, uint32_t operation)
        : folder_(folderFd), name_(std::move(name)), operation_(operation) {}
    uint32_t Commit(uint64_t count) override;

private:
    int folder_;
    std::string name_;
    uint32_t operation_;
};

}  // namespace cv::volume

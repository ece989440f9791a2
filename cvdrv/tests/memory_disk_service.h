#pragma once
// What a stand-in service answers for disks kept in memory: every image or
// partition mount gets a new handle onto the same zero-filled disk, so its
// contents outlive a dismount; reads and writes go to that disk, flushes are
// counted.
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace cvdrv::testing {

class MemoryDiskService {
public:
    explicit MemoryDiskService(uint64_t size) : disk_(size) {}

    // The reply to one request of the driver ([type][...]).
    std::vector<uint8_t> Answer(const std::vector<uint8_t>& request);

    // Mounts of an image whose name contains this text are refused.
    static constexpr const char16_t* kRefusedName = u"refused";
    static constexpr uint32_t kHeaderLength = 512;

    std::vector<uint8_t> Bytes(uint64_t offset, size_t length);
    size_t OpenDisks();
    // Flush requests answered so far.
    size_t Flushes();
    // While full, writes and flushes are answered as by a service whose image
    // lies on a full file system.
    void SetFull(bool full);

private:
    std::mutex lock_;
    std::vector<uint8_t> disk_;
    std::set<uint64_t> open_;
    uint64_t nextHandle_ = 1;
    size_t flushes_ = 0;
    bool full_ = false;
};

}  // namespace cvdrv::testing

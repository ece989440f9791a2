#pragma once
// A partition whose encryption the management program handed over to the
// mount service, on a loop device named by path ("\??\/dev/loopN"): its
// first 1,024 sectors encrypted under a random partition key and a progress
// file saying so (operation 1160, the key's digest), and the driver's mount
// record that mounts it on a letter. For the system tests and the
// benchmarks that kill the service while it encrypts the rest.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/mountmgr/loop_device.h"
#include "volume/image_crypt.h"

namespace cv::system_test {

inline constexpr uint32_t kPartitionSectorSize = 512;
inline constexpr uint32_t kHandedOverSectors = 1024;

class HandedOverPartition {
public:
    using Bytes = std::vector<uint8_t>;

    // A random partition key (AES, SHA-1, scrambled) from `seed`.
    explicit HandedOverPartition(uint32_t seed);

    // `original` with its first `count` sectors encrypted or decrypted;
    // nullopt when the cipher host cannot.
    std::optional<Bytes> Encrypted(Bytes original, uint64_t count) const;
    std::optional<Bytes> Decrypted(Bytes encrypted, uint64_t count) const;

    // Writes `original` to `image` as handed over, attaches it to a loop
    // device and writes its progress file in the partitions' state folder.
    std::error_code HandOver(const std::filesystem::path& image, const Bytes& original);

    // The driver's record that mounts the partition on `letter` with the key.
    std::vector<uint8_t> MountRecord(char letter) const;
    // The count in the progress file; none once it is gone (or cleared to no
    // operation, which a kill may leave before its removal).
    std::optional<uint32_t> Counted() const;
    // Whether the progress file went (the service finished) within `seconds`.
    bool AwaitFinished(int seconds) const;

    const ImageKeyMaterial& key() const { return key_; }
    LoopDevice& loop() { return loop_; }
    const std::filesystem::path& progress() const { return progress_; }

private:
    std::optional<Bytes> Crypted(Bytes bytes, uint64_t count, bool decrypt) const;

    ImageKeyMaterial key_{};
    LoopDevice loop_;
    std::filesystem::path progress_;
};

}  // namespace cv::system_test

#pragma once
// The rest of a partition's encryption done by the mount service in the
// background while the partition is mounted: the foreground engine hands
// the partition over ({1024, 1160} left in the progress file), the real
// driver host and service (started here, in the caller's state root) mount
// it on a letter, and the run's speed is taken from the mount request to
// the progress file's removal. Meanwhile the mounted disk is read 4 KiB at
// random places with direct I/O, a read every few milliseconds, as a user
// working on the disk would; the same reads are timed again once the run
// has ended, with the disk still mounted. Needs root.
#include <cstddef>
#include <filesystem>
#include <string>

#include "volume/partition/key_packet.h"

namespace cv::bench {

struct ReadLatency {
    size_t reads = 0;
    double medianUs = 0;
    double p99Us = 0;
};

struct BackgroundFigures {
    std::string failure;  // empty when every figure was measured
    double megabytesPerSecond = 0;
    ReadLatency during;  // while the service encrypts
    ReadLatency after;   // with no background run going
};

// The plain partition at `device` (a loop device named by path) encrypted
// with `packet` (decrypted) as the progress dialog's background choice
// makes it, then finished by the mount service.
BackgroundFigures MeasureBackgroundEncryption(const std::filesystem::path& device,
                                              const volume::PartitionKeyPacket& packet);

}  // namespace cv::bench

/*
 * Measures background partition encryption. It runs the foreground PartitionCryptJob until it
 * hands the partition over, then mounts the partition through the driver's mount ioctl. While the
 * mount service encrypts the rest, it times paced random 4 KiB direct reads of the mounted disk's
 * loop device until the progress file disappears. It then takes a fixed number of further reads.
 * The result is the background throughput and the median and 99th-percentile read latencies during
 * and after the encryption, or a failure text.
 */
#include "bench/partition_background.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "cvdrv/cvdrv_ioctl.h"
#include "platform/base/unique_fd.h"
#include "platform/diskexport/disk_export.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_progress.h"
#include "volume/partition/state_folder.h"

namespace cv::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The letter the partition is mounted on here and dismounted from at the end.
constexpr char kLetter = 'P';
constexpr size_t kReadBytes = 4096;
// A read every 2 ms: a user's work on the disk, not a load that starves the run.
constexpr auto kReadPause = std::chrono::milliseconds(2);
// Reads timed once the background encryption has finished, giving the reference latency.
constexpr size_t kReadsAfter = 2000;
// If the progress file still exists after this long, the measurement gives up.
constexpr auto kLongestRun = std::chrono::minutes(10);

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 4 KiB direct reads of a block device at random aligned places.
class RandomReader {
public:
    // O_DIRECT makes reads reach the device rather than the page cache, and the buffer is aligned
    // to 4096 bytes for direct I/O. `blocks_` stays 0 when the open or the size query fails, which
    // makes valid() false.
    explicit RandomReader(const fs::path& device)
        : fd_(::open(device.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC)),
          buffer_(static_cast<uint8_t*>(std::aligned_alloc(kReadBytes, kReadBytes)), std::free) {
        uint64_t bytes = 0;
        if (fd_.valid() && ::ioctl(fd_.get(), BLKGETSIZE64, &bytes) == 0) blocks_ = bytes / kReadBytes;
    }

    bool valid() const { return blocks_ > 0 && buffer_ != nullptr; }

    // One read's time in microseconds; none when it failed.
    std::optional<double> Read() {
        // A uniform block index from 0 to blocks_ - 1 times 4096; e.g. a 1 GiB device has 262144
        // blocks. The fixed seed repeats the same sequence each run.
        const off_t at = off_t(std::uniform_int_distribution<uint64_t>(0, blocks_ - 1)(random_) * kReadBytes);
        const Clock::time_point start = Clock::now();
        if (::pread(fd_.get(), buffer_.get(), kReadBytes, at) != ssize_t(kReadBytes)) return std::nullopt;
        return SecondsSince(start) * 1e6;
    }

private:
    UniqueFd fd_;
    std::unique_ptr<uint8_t, decltype(&std::free)> buffer_;
    uint64_t blocks_ = 0;
    std::mt19937_64 random_{20261216};
};

// Sorts the samples and takes index size/2 as the median and size*99/100 as the 99th percentile,
// e.g. 150 samples give indexes 75 and 148. No samples gives zero reads and default figures.
ReadLatency Summary(std::vector<double> samples) {
    ReadLatency latency;
    latency.reads = samples.size();
    if (samples.empty()) return latency;
    std::sort(samples.begin(), samples.end());
    latency.medianUs = samples[samples.size() / 2];
    latency.p99Us = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    return latency;
}

// Paced reads until `enough()` holds; false when a read failed.
template <typename Enough>
bool TimeReads(RandomReader& reader, std::vector<double>& samples, Enough enough) {
    // The condition is checked before each read, so a condition that already holds takes no reads
    // at all. Each read is followed by the pause, which paces the load.
    while (!enough()) {
        const std::optional<double> us = reader.Read();
        if (!us) return false;
        samples.push_back(*us);
        std::this_thread::sleep_for(kReadPause);
    }
    return true;
}

// The driver's mount record of the partition, the key material wiped after.
std::vector<uint8_t> MountRecord(const fs::path& device, const volume::PartitionKeyPacket& packet,
                                 uint32_t sectorSize) {
    ImageKeyMaterial key{};
    // Derives the key material for the job's sector size; it is needed only to build the mount
    // record.
    volume::PacketKeyMaterial(packet, sectorSize, 0, key);
    std::vector<uint8_t> record = system_test::PartitionMountRecord(kLetter, device, key);
    // The zeroing goes through a volatile pointer so the stores are not removed as dead writes to
    // a local about to go out of scope.
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(&key);
    for (size_t i = 0; i < sizeof key; ++i) bytes[i] = 0;
    return record;
}

// The mounted disk's own block device: the loop device over its exported file.
std::optional<fs::path> MountedDisk() {
    // Expects exactly one loop device backed from the export folder; none or several gives no
    // disk, and the reads then fail.
    const std::vector<fs::path> disks = LoopDevicesBackedFrom(DiskExport::DefaultFolder());
    if (disks.size() != 1) return std::nullopt;
    return disks.front();
}

BackgroundFigures Failed(std::string why) {
    BackgroundFigures figures;
    figures.failure = std::move(why);
    return figures;
}

}  // namespace

BackgroundFigures MeasureBackgroundEncryption(const fs::path& device, const volume::PartitionKeyPacket& packet) {
    // Without the logs, as a user runs the service.
    system_test::ServiceStack stack(false);
    if (!stack.installed() || stack.Start() != 0) {
        return Failed("the driver and the mount service did not start\n" + stack.Logs());
    }
    // Named by path, as the partition tests name loop devices.
    const std::string volumeName = "\\??\\" + device.string();
    volume::PartitionCryptRequest request;
    request.volumeName = volumeName;
    request.device = device;
    request.operation = volume::kPartitionEncrypt;
    request.key = &packet;
    request.background = true;
    volume::PartitionCryptJob job;
    // Never set, so Run continues until the job ends or hands over.
    const std::atomic<bool> stop{false};
    // Prepare, Run and Close must all succeed in this order, and the job must report a hand-over;
    // otherwise no background work remains to measure.
    if (job.Prepare(request) != volume::PartitionCryptError::kNone ||
        job.Run(stop) != volume::PartitionCryptError::kNone || job.Close() != volume::PartitionCryptError::kNone ||
        !job.handingOver()) {
        return Failed("the foreground engine did not hand the partition over");
    }
    const fs::path progress = volume::PartitionStateFolderPath() /
                              *volume::PartitionStateFileName(volumeName, volume::kProgressFileExtension);
    // The bytes left to the mount service: the sectors the foreground job did not count, times the
    // sector size. For example, (2097152 - 524288) x 512 = 805306368 bytes.
    const uint64_t backgroundBytes = (job.totalSectors() - job.count()) * job.sectorSize();

    // The clock starts before the mount, so the time the mount takes is included in the background
    // seconds.
    const Clock::time_point start = Clock::now();
    if (system_test::Control("\\\\.\\cvdrv", cvdrv::IOCTL_DISK_MOUNT_VOLUME,
                             MountRecord(device, packet, job.sectorSize())) != 0) {
        return Failed("the mount service refused the mount\n" + stack.Logs());
    }
    BackgroundFigures figures;
    const std::optional<fs::path> disk = MountedDisk();
    std::optional<RandomReader> reader;
    if (disk) reader.emplace(*disk);
    std::vector<double> during, after;
    double seconds = 0;
    const bool read = reader && reader->valid() &&
                      TimeReads(*reader, during,
                                [&] {
                                    // While the progress file exists, the encryption is still
                                    // running. Once it is gone, the elapsed seconds are recorded
                                    // and the loop ends. If the limit passes first, the loop also
                                    // ends but `seconds` stays 0, which is reported as a timeout.
                                    if (fs::exists(progress)) return Clock::now() - start > kLongestRun;
                                    seconds = SecondsSince(start);
                                    return true;
                                }) &&
                      TimeReads(*reader, after, [&] { return after.size() >= kReadsAfter; });
    // Closes the reader's descriptor on the device before the dismount.
    reader.reset();
    // A normal dismount first, and a forced one only if it failed.
    if (system_test::Dismount(kLetter, false) != 0) system_test::Dismount(kLetter, true);
    if (!read) return Failed("the mounted disk could not be read");
    if (seconds == 0) return Failed("the mount service did not finish within ten minutes\n" + stack.Logs());
    // For example, 805306368 bytes in 40 s gives 20.1 MB/s.
    figures.megabytesPerSecond = double(backgroundBytes) / seconds / 1e6;
    figures.during = Summary(std::move(during));
    figures.after = Summary(std::move(after));
    return figures;
}

}  // namespace cv::bench

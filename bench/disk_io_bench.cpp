// Sequential write, then read, of 256 MiB through a file on a mounted image's
// ext4 file system, beside the same on a plain file next to the image (same
// file system), past this machine's caches (O_DIRECT, caches dropped before
// reading; the host of a virtual machine may still hold the disk in memory);
// the same writes made durable block by block (fdatasync after each, which on
// the image travels as a flush to the image file's sync); and the time from
// the mount request to the letter's folder being ready.
// Runs the installed driver and mount service in a state root of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "bench/volume_bench_host.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace {

using namespace cv::system_test;

constexpr size_t kBlock = 1 << 20;
constexpr size_t kBlocks = 256;
// This machine's disk and the other programs on it make single runs vary.
constexpr int kRounds = 5;
constexpr uint64_t kVolumeSize = 320ull << 20;  // the file, the file system's own blocks and room
constexpr char kLetter = 'K';
constexpr const char* kPassword = "benchmark";
constexpr double kReadTarget = 0.5, kWriteTarget = 0.4, kDurableTarget = 0.4;

struct Figures {
    double writeMBs = 0, durableMBs = 0, readMBs = 0;
};

// How a pass moves the blocks.
enum class Pass { kWrite, kDurableWrite, kRead };

using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

bool DropCaches() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    return bool(control << "3\n");
}

// Transfers kBlocks blocks; false on any short or failed transfer. Writes
// end with an fsync; durable writes sync each block before the next.
bool Transfer(const std::filesystem::path& path, Pass pass, uint8_t* buffer) {
    const bool write = pass != Pass::kRead;
    const int fd = write ? ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_DIRECT, 0600)
                         : ::open(path.c_str(), O_RDONLY | O_DIRECT);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < kBlocks; ++i) {
        ok = (write ? ::write(fd, buffer, kBlock) : ::read(fd, buffer, kBlock)) == ssize_t(kBlock);
        if (ok && pass == Pass::kDurableWrite) ok = ::fdatasync(fd) == 0;
    }
    if (ok && write) ok = ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Writing, writing durably, then reading, each file in turn, kRounds times;
// the medians. The two files take turns round by round (and which goes
// first alternates), so that both meet the same state of the machine: the
// plain file's figures swing with how much of the disk the host holds in its
// memory.
bool Measure(const std::filesystem::path (&paths)[2], Figures (&figures)[2]) {
    Buffer buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kBlock)), &std::free);
    for (size_t i = 0; i < kBlock; ++i) buffer.get()[i] = uint8_t(i * 31 + (i >> 12));
    const double megabytes = double(kBlocks * kBlock) / 1e6;
    std::vector<double> writes[2], durables[2], reads[2];
    bool ok = true;
    const auto pass = [&](const std::filesystem::path& path, Pass kind, std::vector<double>& into) {
        ok = ok && DropCaches();
        into.push_back(megabytes / cv::bench::Seconds(1, [&] { ok = ok && Transfer(path, kind, buffer.get()); }));
    };
    for (int round = 0; ok && round < kRounds; ++round) {
        for (int turn = 0; ok && turn < 2; ++turn) {
            const int which = (round + turn) % 2;
            pass(paths[which], Pass::kWrite, writes[which]);
            pass(paths[which], Pass::kDurableWrite, durables[which]);
            pass(paths[which], Pass::kRead, reads[which]);
        }
    }
    if (!ok) return false;
    for (int which = 0; which < 2; ++which) {
        figures[which].writeMBs = Median(writes[which]);
        figures[which].durableMBs = Median(durables[which]);
        figures[which].readMBs = Median(reads[which]);
    }
    return true;
}

// Milliseconds from the mount request until the letter's folder holds the
// file system; negative when the mount failed.
double MountMilliseconds(const std::filesystem::path& image) {
    const auto start = std::chrono::steady_clock::now();
    if (MountImage(kLetter, image, kPassword, false) != 0) return -1;
    for (int i = 0; i < 10000 && !IsMountPoint(LetterFolder(kLetter)); ++i) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (!IsMountPoint(LetterFolder(kLetter))) return -1;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A formatted image mounted on the letter; the mount time of a mount of it.
double PrepareDisk(const std::filesystem::path& image) {
    if (MountNewExt4Image(kLetter, image, kPassword, kVolumeSize) != 0 || Dismount(kLetter, false) != 0) return -1;
    return MountMilliseconds(image);
}

void Print(const char* what, double mine, double plain, double target) {
    const double ratio = mine / plain;
    std::printf("%-7s image %8.1f MB/s   plain file %8.1f MB/s   ratio %.2f (target >= %.1f)%s\n", what, mine, plain,
                ratio, target, ratio >= target ? "" : "  BELOW TARGET");
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "disk_io_bench: needs root (it starts the driver, mounts through FUSE and loop devices "
                     "and drops the page cache); run it as root\n");
        return 2;
    }
    cv::test::ScopedStateRoot root;
    // Without the logs: the sector cipher's line per call would be measured too.
    ServiceStack stack(false);
    if (!stack.installed() || stack.Start() != 0) {
        std::fprintf(stderr, "disk_io_bench: the driver and the mount service did not start\n%s", stack.Logs().c_str());
        return 1;
    }
    const double mountMs = PrepareDisk(root.path() / "bench.img");
    const std::filesystem::path paths[2] = {LetterFolder(kLetter) / "data.bin", root.path() / "plain.bin"};
    Figures figures[2];
    const bool measured = mountMs >= 0 && Measure(paths, figures);
    const Figures& image = figures[0];
    const Figures& plain = figures[1];
    Dismount(kLetter, true);
    if (!measured) {
        std::fprintf(stderr, "disk_io_bench: the measurement failed\n%s", stack.Logs().c_str());
        return 1;
    }
    std::printf(
        "sequential %zu MiB in %zu KiB blocks, O_DIRECT, caches dropped, median of %d rounds taken in turns "
        "(durable: fdatasync after each block); image and plain file on %s\n",
        kBlocks * kBlock >> 20, kBlock >> 10, kRounds, root.path().parent_path().c_str());
    Print("write", image.writeMBs, plain.writeMBs, kWriteTarget);
    Print("durable", image.durableMBs, plain.durableMBs, kDurableTarget);
    Print("read", image.readMBs, plain.readMBs, kReadTarget);
    std::printf("mount request to letter folder ready: %.1f ms\n", mountMs);
    return 0;
}

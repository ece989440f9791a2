// A file on a mounted image's ext4 file system beside the same file on the
// plain file system next to the image and on a gocryptfs folder there:
// sequential 1 GiB buffered writes plus fsync, direct (O_DIRECT) writes and
// cold reads (caches dropped; the host of a virtual machine may still hold
// the disk in memory), then 4 KiB direct writes and cold reads at random
// places of that file. Each row is the median of several rounds in which the
// three files take turns; the ratios are printed beside their targets, with
// the load average, since other programs on the machine move the figures.
// Also the time from the mount request to the letter's folder being ready.
// Runs the installed driver and mount service in a state root of its own.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "bench/gocryptfs_folder.h"
#include "bench/volume_bench_host.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace {

using namespace cv::system_test;

constexpr size_t kBlock = 1 << 20;
constexpr size_t kBlocks = 1024;
constexpr size_t kSmall = 4096;
constexpr size_t kRandomTransfers = 8192;
// This machine's disk and the other programs on it make single runs vary.
constexpr int kRounds = 3;
constexpr uint64_t kVolumeSize = 1280ull << 20;  // the file, the file system's own blocks and room
constexpr char kLetter = 'K';
constexpr const char* kPassword = "benchmark";

enum Place { kImage, kPlain, kGocryptfs, kPlaces };
enum Row { kWrite, kDirectWrite, kRead, kRandomWrite, kRandomRead, kRows };

struct RowInfo {
    const char* name;
    double plainTarget;  // image / plain file at least; 0: none set
};
constexpr std::array<RowInfo, kRows> kRowInfo{{
    {"write+fsync", 0.75},
    {"direct write", 0.8},
    {"cold read", 0.8},
    {"4K rnd write", 0},
    {"4K rnd read", 0},
}};
constexpr double kGocryptfsTarget = 2.0;  // image / gocryptfs at least, every row

using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

bool DropCaches() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    return bool(control << "3\n");
}

// The whole file in kBlock blocks: written (from scratch, synced at the end)
// or read.
bool Sequential(const std::filesystem::path& path, Row row, uint8_t* buffer) {
    const int fd =
        row == kRead ? ::open(path.c_str(), O_RDONLY)
                     : ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | (row == kDirectWrite ? O_DIRECT : 0), 0600);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < kBlocks; ++i) {
        ok = (row == kRead ? ::read(fd, buffer, kBlock) : ::write(fd, buffer, kBlock)) == ssize_t(kBlock);
    }
    if (ok && row != kRead) ok = ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// kRandomTransfers direct transfers of kSmall bytes at places of the file
// drawn from `seed` (the same for each file of a round); writes are synced.
bool Random(const std::filesystem::path& path, Row row, uint8_t* buffer, uint32_t seed) {
    const bool write = row == kRandomWrite;
    const int fd = ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_DIRECT);
    bool ok = fd >= 0;
    std::minstd_rand places(seed);
    std::uniform_int_distribution<size_t> place(0, kBlocks * kBlock / kSmall - 1);
    for (size_t i = 0; ok && i < kRandomTransfers; ++i) {
        const auto at = off_t(place(places) * kSmall);
        ok = (write ? ::pwrite(fd, buffer, kSmall, at) : ::pread(fd, buffer, kSmall, at)) == ssize_t(kSmall);
    }
    if (ok && write) ok = ::fdatasync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Figures = std::array<std::array<double, kRows>, kPlaces>;  // MB/s

// Every row on each file in turn, kRounds times, which file goes first
// changing round by round so that all meet the same state of the machine;
// the medians.
bool Measure(const std::array<std::filesystem::path, kPlaces>& paths, Figures& figures) {
    Buffer buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kBlock)), &std::free);
    for (size_t i = 0; i < kBlock; ++i) buffer.get()[i] = uint8_t(i * 31 + (i >> 12));
    std::array<std::array<std::vector<double>, kRows>, kPlaces> samples;
    bool ok = true;
    for (int round = 0; ok && round < kRounds; ++round) {
        for (int turn = 0; ok && turn < kPlaces; ++turn) {
            const int place = (round + turn) % kPlaces;
            for (int row = 0; ok && row < kRows; ++row) {
                const bool sequential = row <= kRead;
                ok = DropCaches();
                const double seconds = cv::bench::Seconds(1, [&] {
                    ok = ok && (sequential ? Sequential(paths[place], Row(row), buffer.get())
                                           : Random(paths[place], Row(row), buffer.get(), uint32_t(round + 1)));
                });
                const double bytes = double(sequential ? kBlocks * kBlock : kRandomTransfers * kSmall);
                samples[place][row].push_back(bytes / 1e6 / seconds);
            }
        }
    }
    if (!ok) return false;
    for (int place = 0; place < kPlaces; ++place) {
        for (int row = 0; row < kRows; ++row) figures[place][row] = Median(samples[place][row]);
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

void PrintLoad(const char* when) {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

// "0.91 (>= 0.80)", flagged when below its target.
void PrintRatio(double ratio, double target) {
    if (target <= 0) {
        std::printf("  %5.2f          ", ratio);
        return;
    }
    std::printf("  %5.2f (>= %.2f)%s", ratio, target, ratio >= target ? " " : "!");
}

void Print(const Figures& figures) {
    std::printf("%-13s %10s %10s %10s   %-16s  %-16s\n", "MB/s", "image", "plain", "gocryptfs", "image/plain",
                "image/gocryptfs");
    bool below = false;
    for (int row = 0; row < kRows; ++row) {
        const double image = figures[kImage][row], plain = figures[kPlain][row], other = figures[kGocryptfs][row];
        std::printf("%-13s %10.1f %10.1f %10.1f ", kRowInfo[row].name, image, plain, other);
        PrintRatio(image / plain, kRowInfo[row].plainTarget);
        PrintRatio(image / other, kGocryptfsTarget);
        std::printf("\n");
        below = below || (kRowInfo[row].plainTarget > 0 && image / plain < kRowInfo[row].plainTarget) ||
                image / other < kGocryptfsTarget;
    }
    if (below) std::printf("(!: below its target)\n");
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
    // Without the logs, as a user runs the service.
    ServiceStack stack(false);
    if (!stack.installed() || stack.Start() != 0) {
        std::fprintf(stderr, "disk_io_bench: the driver and the mount service did not start\n%s", stack.Logs().c_str());
        return 1;
    }
    cv::bench::GocryptfsFolder gocryptfs(root.path());
    if (!gocryptfs.mounted()) {
        std::fprintf(stderr, "disk_io_bench: %s (scripts/install-deps.sh installs gocryptfs)\n",
                     gocryptfs.error().c_str());
        return 1;
    }
    PrintLoad("before");
    const double mountMs = PrepareDisk(root.path() / "bench.img");
    const std::array<std::filesystem::path, kPlaces> paths{LetterFolder(kLetter) / "data.bin",
                                                           root.path() / "plain.bin", gocryptfs.folder() / "data.bin"};
    Figures figures{};
    const bool measured = mountMs >= 0 && Measure(paths, figures);
    Dismount(kLetter, true);
    if (!measured) {
        std::fprintf(stderr, "disk_io_bench: the measurement failed\n%s", stack.Logs().c_str());
        return 1;
    }
    std::printf(
        "sequential %zu MiB in %zu KiB blocks, random %zu transfers of %zu KiB (direct) over that file; caches "
        "dropped before each pass; median of %d rounds taken in turns; all three on %s\n",
        kBlocks * kBlock >> 20, kBlock >> 10, kRandomTransfers, kSmall >> 10, kRounds,
        root.path().parent_path().c_str());
    Print(figures);
    std::printf("mount request to letter folder ready: %.1f ms\n", mountMs);
    PrintLoad("after");
    return 0;
}

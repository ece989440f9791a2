// A file on a mounted image's ext4 file system beside the same file on the
// plain file system next to the image, on a gocryptfs folder there and on
// the floor (an ext4 on a loop device over a FUSE file that only passes its
// transfers on to a plain file there: bench/floor_disk.h): sequential 1 GiB
// buffered writes plus fsync, direct (O_DIRECT) writes and cold reads (caches
// dropped; the host of a virtual machine may still hold the disk in memory),
// then 4 KiB direct writes and cold reads at random places of that file, one
// at a time and 16 at once. Each row is the median of several rounds in
// which the four files take turns; the ratios are printed beside their
// targets, with the load average, since other programs on the machine move
// the figures. Then the system calls and futex wake-ups of both daemons (and
// of the floor's FUSE server) per 128 KiB piece of a direct write and of a
// cold read, and the time from the mount request to the letter's folder being
// ready. Runs the installed driver and mount service in a state root of its
// own. --quick: one round over a 256 MiB file.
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
#include <string_view>
#include <thread>
#include <vector>

#include "bench/floor_disk.h"
#include "bench/gocryptfs_folder.h"
#include "bench/syscall_counts.h"
#include "bench/volume_bench_host.h"
#include "platform/diskexport/fuse_disk_operations.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"

namespace {

using namespace cv::system_test;

constexpr size_t kBlock = 1 << 20;
constexpr size_t kSmall = 4096;
constexpr size_t kPiece = cv::diskexport_detail::kMaxTransfer;  // the disk road's FUSE transfer
constexpr int kDeepQueue = 16;
constexpr uint64_t kVolumeSize = 1280ull << 20;  // the file, the file system's own blocks and room
constexpr char kLetter = 'K';
constexpr const char* kPassword = "benchmark";

// How much a run measures.
struct Plan {
    size_t blocks;           // of kBlock in the file
    size_t randomTransfers;  // of kSmall one at a time; four times as many kDeepQueue at once
    int rounds;              // this machine's disk and the other programs on it make single runs vary
};
constexpr Plan kFullRun{1024, 8192, 3};
constexpr Plan kQuickRun{256, 2048, 1};

enum Place { kImage, kPlain, kGocryptfs, kFloor, kPlaces };
enum Row {
    kWrite,
    kDirectWrite,
    kRead,
    kRandomWrite,
    kRandomRead,
    kDeepRandomWrite,
    kDeepRandomRead,
    kRows,
};

// Targets of the image's ratio to each other place; 0: none set.
struct RowInfo {
    const char* name;
    int queueDepth;  // 0: sequential
    double plainTarget, gocryptfsTarget, floorTarget;
};
constexpr std::array<RowInfo, kRows> kRowInfo{{
    {"write+fsync", 0, 0.75, 2.0, 0},
    {"direct write", 0, 0.8, 2.0, 0.8},
    {"cold read", 0, 0.8, 2.0, 0},
    {"4K rnd write", 1, 0, 1.5, 0},
    {"4K rnd read", 1, 0, 1.5, 0},
    {"4K wr QD16", kDeepQueue, 0, 0, 0.6},
    {"4K rd QD16", kDeepQueue, 0, 0, 0.6},
}};
constexpr std::array<Place, 3> kCompared{kPlain, kGocryptfs, kFloor};
constexpr std::array<const char*, kPlaces> kPlaceNames{"image", "plain", "gocryptfs", "floor"};

double Target(const RowInfo& row, Place place) {
    return place == kPlain ? row.plainTarget : place == kGocryptfs ? row.gocryptfsTarget : row.floorTarget;
}

bool IsWrite(Row row) { return row == kWrite || row == kDirectWrite || row == kRandomWrite || row == kDeepRandomWrite; }

using Buffer = std::unique_ptr<uint8_t, decltype(&std::free)>;

bool DropCaches() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    return bool(control << "3\n");
}

// The whole file in kBlock blocks: written (from scratch, synced at the end)
// or read.
bool Sequential(const std::filesystem::path& path, Row row, size_t blocks, uint8_t* buffer) {
    const int fd =
        row == kRead ? ::open(path.c_str(), O_RDONLY)
                     : ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | (row == kDirectWrite ? O_DIRECT : 0), 0600);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < blocks; ++i) {
        ok = (row == kRead ? ::read(fd, buffer, kBlock) : ::write(fd, buffer, kBlock)) == ssize_t(kBlock);
    }
    if (ok && row != kRead) ok = ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
    return ok;
}

// `transfers` direct transfers of kSmall bytes at places of the file's
// `blocks` drawn from `seed` (the same for each file of a round), by
// `depth` threads at once, each with its own kSmall of `buffer`; writes
// are synced.
bool Random(const std::filesystem::path& path, bool write, size_t blocks, size_t transfers, int depth, uint8_t* buffer,
            uint32_t seed) {
    const int fd = ::open(path.c_str(), (write ? O_WRONLY : O_RDONLY) | O_DIRECT);
    if (fd < 0) return false;
    std::vector<char> done(size_t(depth), 0);
    auto queue = [&](int lane) {
        uint8_t* own = buffer + size_t(lane) * kSmall;
        std::minstd_rand places(seed * kDeepQueue + uint32_t(lane));
        std::uniform_int_distribution<size_t> place(0, blocks * kBlock / kSmall - 1);
        bool ok = true;
        for (size_t i = 0; ok && i < transfers / size_t(depth); ++i) {
            const auto at = off_t(place(places) * kSmall);
            ok = (write ? ::pwrite(fd, own, kSmall, at) : ::pread(fd, own, kSmall, at)) == ssize_t(kSmall);
        }
        done[size_t(lane)] = ok;
    };
    std::vector<std::thread> lanes;
    for (int lane = 1; lane < depth; ++lane) lanes.emplace_back(queue, lane);
    queue(0);
    for (auto& lane : lanes) lane.join();
    bool ok = std::all_of(done.begin(), done.end(), [](char one) { return one != 0; });
    if (ok && write) ok = ::fdatasync(fd) == 0;
    ::close(fd);
    return ok;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

using Figures = std::array<std::array<double, kRows>, kPlaces>;  // MB/s

// Every row on each file in turn, plan.rounds times, which file goes first
// changing round by round so that all meet the same state of the machine;
// the medians.
bool Measure(const Plan& plan, const std::array<std::filesystem::path, kPlaces>& paths, uint8_t* buffer,
             Figures& figures) {
    std::array<std::array<std::vector<double>, kRows>, kPlaces> samples;
    bool ok = true;
    for (int round = 0; ok && round < plan.rounds; ++round) {
        for (int turn = 0; ok && turn < kPlaces; ++turn) {
            const int place = (round + turn) % kPlaces;
            for (int row = 0; ok && row < kRows; ++row) {
                const int depth = kRowInfo[row].queueDepth;
                const size_t transfers = plan.randomTransfers * (depth > 1 ? 4 : 1);
                ok = DropCaches();
                const double seconds = cv::bench::Seconds(1, [&] {
                    ok = ok && (depth == 0 ? Sequential(paths[place], Row(row), plan.blocks, buffer)
                                           : Random(paths[place], IsWrite(Row(row)), plan.blocks, transfers, depth,
                                                    buffer, uint32_t(round + 1)));
                });
                const double bytes = double(depth == 0 ? plan.blocks * kBlock : transfers * kSmall);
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
    std::printf("%-13s", "MB/s");
    for (const char* name : kPlaceNames) std::printf(" %10s", name);
    std::printf(" ");
    for (const Place place : kCompared) std::printf("   %-14s", (std::string("image/") + kPlaceNames[place]).c_str());
    std::printf("\n");
    bool below = false;
    for (int row = 0; row < kRows; ++row) {
        std::printf("%-13s", kRowInfo[row].name);
        for (int place = 0; place < kPlaces; ++place) std::printf(" %10.1f", figures[place][row]);
        std::printf(" ");
        for (const Place place : kCompared) {
            const double ratio = figures[kImage][row] / figures[place][row];
            const double target = Target(kRowInfo[row], place);
            PrintRatio(ratio, target);
            below = below || (target > 0 && ratio < target);
        }
        std::printf("\n");
    }
    if (below) std::printf("(!: below its target)\n");
}

// System calls and futex wake-ups per kPiece of a direct write of the whole
// file and of its cold read, made by `processes` (the daemons or the floor's
// FUSE server).
struct PieceCounts {
    cv::bench::SyscallCounts write, read;
};

bool CountPerPiece(const Plan& plan, const std::filesystem::path& path, const std::vector<pid_t>& processes,
                   uint8_t* buffer, PieceCounts& counts, std::string& error) {
    for (const Row row : {kDirectWrite, kRead}) {
        if (!DropCaches()) return false;
        const auto counted = cv::bench::CountSyscalls(
            processes, [&] { return Sequential(path, row, plan.blocks, buffer); }, error);
        if (!counted) return false;
        (row == kRead ? counts.read : counts.write) = *counted;
    }
    return true;
}

void PrintPerPiece(const Plan& plan, const char* name, const cv::bench::SyscallCounts& counts, bool targets) {
    const double pieces = double(plan.blocks * kBlock) / double(kPiece);
    std::printf("%-26s %8.2f %13.2f %13.2f", name, double(counts.calls) / pieces, double(counts.futexWakes) / pieces,
                double(counts.futexCalls) / pieces);
    const bool met = double(counts.calls) / pieces <= 6 && double(counts.futexWakes) / pieces <= 2;
    if (targets) std::printf("   <= 6 / <= 2%s", met ? "" : " !");
    std::printf("\n");
}

void PrintPerPiece(const Plan& plan, const PieceCounts& image, const PieceCounts& floor) {
    std::printf("per %zu KiB piece            calls   futex wakes   futex calls   target calls / wakes\n",
                kPiece >> 10);
    PrintPerPiece(plan, "image, direct write", image.write, true);
    PrintPerPiece(plan, "image, cold read", image.read, true);
    PrintPerPiece(plan, "floor server, direct write", floor.write, false);
    PrintPerPiece(plan, "floor server, cold read", floor.read, false);
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc == 2 && std::string_view(argv[1]) == "--quick";
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "usage: disk_io_bench [--quick]\n");
        return 2;
    }
    const Plan& plan = quick ? kQuickRun : kFullRun;
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "disk_io_bench: needs root (it starts the driver, mounts through FUSE and loop devices, "
                     "counts the daemons' system calls and drops the page cache); run it as root\n");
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
    cv::bench::FloorDisk floor(root.path(), kVolumeSize);
    if (!floor.mounted()) {
        std::fprintf(stderr, "disk_io_bench: %s\n", floor.error().c_str());
        return 1;
    }
    PrintLoad("before");
    const double mountMs = PrepareDisk(root.path() / "bench.img");
    const std::array<std::filesystem::path, kPlaces> paths{LetterFolder(kLetter) / "data.bin",
                                                           root.path() / "plain.bin", gocryptfs.folder() / "data.bin",
                                                           floor.folder() / "data.bin"};
    Buffer buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, kBlock)), &std::free);
    for (size_t i = 0; i < kBlock; ++i) buffer.get()[i] = uint8_t(i * 31 + (i >> 12));
    Figures figures{};
    PieceCounts imageCounts, floorCounts;
    std::string countError;
    const bool measured = mountMs >= 0 && Measure(plan, paths, buffer.get(), figures);
    const bool counted =
        measured &&
        CountPerPiece(plan, paths[kImage], {ServiceStack::ProcessOf("CVDRV"), ServiceStack::ProcessOf("cvguard")},
                      buffer.get(), imageCounts, countError) &&
        CountPerPiece(plan, paths[kFloor], {floor.server()}, buffer.get(), floorCounts, countError);
    Dismount(kLetter, true);
    if (!measured) {
        std::fprintf(stderr, "disk_io_bench: the measurement failed\n%s", stack.Logs().c_str());
        return 1;
    }
    std::printf(
        "sequential %zu MiB in %zu KiB blocks, random %zu transfers of %zu KiB (direct) one at a time and %zu "
        "%d at once over that file; caches dropped before each pass; median of %d rounds taken in turns; all "
        "four on %s\n",
        plan.blocks * kBlock >> 20, kBlock >> 10, plan.randomTransfers, kSmall >> 10, plan.randomTransfers * 4,
        kDeepQueue, plan.rounds, root.path().parent_path().c_str());
    Print(figures);
    if (counted) {
        PrintPerPiece(plan, imageCounts, floorCounts);
    } else {
        std::printf("system calls per piece not counted: %s\n", countError.c_str());
    }
    std::printf("mount request to letter folder ready: %.1f ms\n", mountMs);
    PrintLoad("after");
    return 0;
}

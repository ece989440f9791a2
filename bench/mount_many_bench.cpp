// Many images mounted at once, as many users' programs mount them: N images
// (default 16) mounted from N threads through the mount library, timed until
// every letter's folder holds its file system and a file on it reads back;
// beside it the platform's floor, N loop devices over plain ext4 files
// mounted the same way. And what the driver host keeps in memory: its
// resident and proportional set (smaps_rollup) idle before, with every disk
// mounted and idle, right after a burst of reads and writes on each, after
// that burst has settled, and after every disk was dismounted; per disk
// beside the targets. Runs the installed driver and mount service in a
// state root of its own.
// Usage: mount_many_bench [N] (at most 23: the letters D: to Z:).
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/volume_bench_host.h"
#include "client/mount/mount_library.h"
#include "platform/mountmgr/loop_device.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "volume/helpers/mount_point.h"
#include "volume/settings/key_mode_setting.h"

namespace {

namespace fs = std::filesystem;
using namespace cv::system_test;
using Clock = std::chrono::steady_clock;

constexpr int kDefaultImages = 16;
constexpr int kMaxImages = 'Z' - 'D' + 1;
constexpr uint64_t kVolumeSize = 64ull << 20;
constexpr const char* kPassword = "many mounts";
constexpr const char* kReadyFile = "ready.txt";
constexpr const char* kReadyText = "ready\n";
// Each disk's burst: a file written in 1 MiB blocks and synced, then read
// back past the page cache.
constexpr size_t kBlock = 1 << 20;
constexpr size_t kBurstBlocks = 16;
// Longer than the driver host's idle period, so that what it gives back
// once the roads are idle is given back.
constexpr auto kSettle = std::chrono::seconds(5);

constexpr double kReadyTargetMs = 2000;
constexpr double kPerDiskTargetMiB = 5;
constexpr double kAfterTargetMiB = 10;

struct Memory {
    double rssMiB = 0, pssMiB = 0;
};

// The process's resident and proportional set in MiB; zeros when unreadable.
Memory MemoryOf(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory memory;
    std::string line;
    double kib = 0;
    while (std::getline(rollup, line)) {
        if (std::sscanf(line.c_str(), "Rss: %lf kB", &kib) == 1) memory.rssMiB = kib / 1024;
        if (std::sscanf(line.c_str(), "Pss: %lf kB", &kib) == 1) memory.pssMiB = kib / 1024;
    }
    return memory;
}

char LetterOf(int index) { return char('D' + index); }

bool ReadsReady(const fs::path& folder) {
    std::ifstream file(folder / kReadyFile);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text == kReadyText;
}

// Runs body(i) for i in [0, count) on a thread each, released together; the
// milliseconds from the release until each returned true (negative: false).
std::vector<double> AllAtOnce(int count, const std::function<bool(int)>& body) {
    std::vector<double> ms(size_t(count), -1);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    Clock::time_point start;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            if (body(i)) ms[size_t(i)] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
    }
    start = Clock::now();
    go = true;
    for (auto& thread : threads) thread.join();
    return ms;
}

struct Spread {
    double fastest = 0, median = 0, slowest = 0;
    bool failed = false;
};

Spread SpreadOf(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2], ms.back(), ms.front() < 0};
}

// The images, each a formatted ext4 disk holding the ready file, dismounted.
bool MakeImages(const std::vector<fs::path>& images) {
    for (size_t i = 0; i < images.size(); ++i) {
        const char letter = LetterOf(int(i));
        if (MountNewExt4Image(letter, images[i], kPassword, kVolumeSize) != 0) return false;
        std::ofstream(LetterFolder(letter) / kReadyFile) << kReadyText;
        if (Dismount(letter, false) != 0) return false;
    }
    return true;
}

// The image on its letter through the mount library, as a program mounts it;
// true once the letter's folder shows its file system and the file reads.
bool MountReady(int index, const fs::path& image) {
    const std::vector<uint8_t> key = PasswordKeyMaterial(kPassword);
    const cv::volume::MountRequest request{.slot = cv::volume::DriveLetterToIndex(LetterOf(index)),
                                           .imagePath = image.string(),
                                           .keyMode = cv::volume::kKeyModePassword,
                                           .key = {key.data(), uint32_t(key.size())}};
    int slot = -1;
    if (cv::volume::MountImage(request, &slot) != cv::volume::kMountOk) return false;
    return IsMountPoint(LetterFolder(LetterOf(index))) && ReadsReady(LetterFolder(LetterOf(index)));
}

// A file written and synced on the disk, then read back past the page cache.
bool Burst(int index) {
    const fs::path path = LetterFolder(LetterOf(index)) / "burst.bin";
    std::unique_ptr<void, decltype(&std::free)> block(std::aligned_alloc(4096, kBlock), &std::free);
    if (!block) return false;
    std::fill_n(static_cast<char*>(block.get()), kBlock, char(index));
    const int out = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    bool ok = out >= 0;
    for (size_t i = 0; ok && i < kBurstBlocks; ++i) ok = ::write(out, block.get(), kBlock) == ssize_t(kBlock);
    ok = ok && ::fsync(out) == 0;
    if (out >= 0) ::close(out);
    const int in = ::open(path.c_str(), O_RDONLY | O_DIRECT);
    ok = ok && in >= 0;
    for (size_t i = 0; ok && i < kBurstBlocks; ++i) ok = ::read(in, block.get(), kBlock) == ssize_t(kBlock);
    if (in >= 0) ::close(in);
    return ok;
}

// The floor: plain ext4 files holding the ready file, each on a loop device
// of its own mounted on a folder, all at once; the spread of their times.
Spread LoopFloor(const fs::path& folder, int count) {
    std::vector<fs::path> files, points;
    const fs::path content = folder / "content";
    fs::create_directories(content);
    std::ofstream(content / kReadyFile) << kReadyText;
    for (int i = 0; i < count; ++i) {
        files.push_back(folder / ("plain" + std::to_string(i) + ".ext4"));
        points.push_back(folder / ("point" + std::to_string(i)));
        fs::create_directories(points.back());
        std::string output;
        if (RunProgram({"mkfs.ext4", "-q", "-F", "-d", content.string(), files.back().string(),
                        std::to_string(kVolumeSize >> 20) + "M"},
                       &output) != 0) {
            return {.failed = true};
        }
    }
    std::vector<cv::LoopDevice> devices(static_cast<size_t>(count));
    const Spread spread = SpreadOf(AllAtOnce(count, [&](int i) {
        return !cv::LoopDevice::Attach(files[size_t(i)], false, &devices[size_t(i)]) &&
               ::mount(devices[size_t(i)].Path().c_str(), points[size_t(i)].c_str(), "ext4", MS_NOSUID | MS_NODEV,
                       nullptr) == 0 &&
               ReadsReady(points[size_t(i)]);
    }));
    for (const fs::path& point : points) ::umount2(point.c_str(), MNT_DETACH);
    return spread;
}

void PrintLoad(const char* when) {
    double load[3] = {};
    if (::getloadavg(load, 3) == 3) std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

void PrintSpread(const char* what, const Spread& spread) {
    std::printf("%-44s %8.0f ms  (each: fastest %.0f, median %.0f)\n", what, spread.slowest, spread.fastest,
                spread.median);
}

// A row of the memory table; per disk against `idle` when `perDiskTarget`.
void PrintMemory(const char* what, const Memory& memory, const Memory& idle, int disks, double perDiskTarget,
                 double afterTarget) {
    const double grown = memory.pssMiB - idle.pssMiB;
    std::printf("%-34s %8.1f %8.1f %+9.1f", what, memory.rssMiB, memory.pssMiB, grown);
    if (perDiskTarget > 0) {
        const double perDisk = grown / disks;
        std::printf("  %6.2f per disk (<= %.0f)%s", perDisk, perDiskTarget, perDisk <= perDiskTarget ? "" : " !");
    } else if (afterTarget > 0) {
        std::printf("  (<= +%.0f)%s", afterTarget, grown <= afterTarget ? "" : " !");
    }
    std::printf("\n");
}

int Refuse(const char* why) {
    std::fprintf(stderr, "usage: mount_many_bench [N]: %s\n", why);
    return 2;
}

int Fail(const char* what, const ServiceStack& stack) {
    std::fprintf(stderr, "mount_many_bench: %s\n%s", what, stack.Logs().c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : kDefaultImages;
    if (count < 1 || count > kMaxImages) return Refuse("N is a number of images from 1 to 23");
    if (::geteuid() != 0)
        return Refuse("it starts the driver and mounts through FUSE and loop devices: run it as root");
    cv::test::ScopedStateRoot root;
    ServiceStack stack(false);  // without the logs, as a user runs the service
    if (!stack.installed() || stack.Start() != 0) return Fail("the driver and the mount service did not start", stack);
    std::vector<fs::path> images;
    for (int i = 0; i < count; ++i) images.push_back(root.path() / ("many" + std::to_string(i) + ".img"));
    if (!MakeImages(images)) return Fail("the images could not be made", stack);
    // A fresh driver host: making the images mounted and dismounted each.
    if (stack.Stop() != 0 || stack.Start() != 0) return Fail("the driver and the mount service did not restart", stack);
    const pid_t host = ServiceStack::ProcessOf("CVDRV");
    if (host <= 0) return Fail("no driver host", stack);

    PrintLoad("before");
    std::this_thread::sleep_for(kSettle);
    const Memory idle = MemoryOf(host);
    const Spread mounted = SpreadOf(AllAtOnce(count, [&](int i) { return MountReady(i, images[size_t(i)]); }));
    if (mounted.failed) return Fail("a mount failed", stack);
    std::this_thread::sleep_for(kSettle);
    const Memory mountedIdle = MemoryOf(host);
    const Spread burst = SpreadOf(AllAtOnce(count, Burst));
    if (burst.failed) return Fail("a disk's reads or writes failed", stack);
    const Memory afterBurst = MemoryOf(host);
    std::this_thread::sleep_for(kSettle);
    const Memory burstSettled = MemoryOf(host);
    const Spread dismounted = SpreadOf(AllAtOnce(count, [](int i) {
        return cv::volume::CVDismount(cv::volume::DriveLetterToIndex(LetterOf(i)), false) == cv::volume::kMountOk;
    }));
    if (dismounted.failed) return Fail("a dismount failed", stack);
    std::this_thread::sleep_for(kSettle);
    const Memory after = MemoryOf(host);
    const Spread floor = LoopFloor(root.path() / "floor", count);
    if (floor.failed) return Fail("the plain loop devices could not be mounted", stack);

    std::printf("%d images of %llu MiB (ext4) mounted at once from %d threads through the mount library\n", count,
                static_cast<unsigned long long>(kVolumeSize >> 20), count);
    PrintSpread("all mounted and ready", mounted);
    PrintSpread("floor: loop devices over plain ext4 files", floor);
    std::printf("all ready: %.0f ms (<= %.0f)%s; image / floor %.1f\n", mounted.slowest, kReadyTargetMs,
                mounted.slowest <= kReadyTargetMs ? "" : " !", mounted.slowest / floor.slowest);
    PrintSpread("burst on each (16 MiB written, synced, read)", burst);
    PrintSpread("all dismounted (soft, 0.5 s pause each)", dismounted);
    std::printf("\n%-34s %8s %8s %9s\n", "driver host memory (MiB)", "RSS", "PSS", "PSS-idle");
    PrintMemory("idle, nothing mounted", idle, idle, count, 0, 0);
    PrintMemory("all mounted, idle", mountedIdle, idle, count, kPerDiskTargetMiB, 0);
    PrintMemory("right after a burst on each", afterBurst, idle, count, 0, 0);
    PrintMemory("that burst settled", burstSettled, idle, count, kPerDiskTargetMiB, 0);
    PrintMemory("all dismounted, idle", after, idle, count, 0, kAfterTargetMiB);
    std::printf("(!: past its target; idle figures after %lld s without requests)\n",
                static_cast<long long>(kSettle.count()));
    PrintLoad("after");
    return 0;
}

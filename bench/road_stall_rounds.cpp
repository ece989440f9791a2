// The sibling of road_kill_rounds for a road that stands still instead of
// dying: under a program that syncs every file it writes, each round either
// freezes the host file system beneath one disk's image (fsfreeze, as a lost
// network or USB disk behaves) or stops the mount service (SIGSTOP). It
// forces a dismount of the disk that no longer answers and, with frozen
// storage, mounts and dismounts another image meanwhile; then it lets the
// road go on, mounts the first image again (an orphan would keep it locked)
// and checks every file whose sync had returned. It prints the rounds, the
// shortest and the longest forced dismount, the longest mount and dismount
// of the other disk, the images left locked and the files lost. The bounded system tests
// (DiskRoad.OneDiskWhoseStorageHangsHoldsUpNoOther,
// DiskRoad.ADeadOrStoppedServiceNeverHoldsADiskOrItsLetter) run one round each.
//   road_stall_rounds [rounds per kind]   (default 10; needs root)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/host_file_system.h"
#include "tests/system/image_file.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/synced_writer.h"

namespace {

using namespace cv::system_test;

constexpr char kLetter = 'K', kOtherLetter = 'L';
constexpr const char* kPassword = "stall rounds";
constexpr uint64_t kVolumeSize = 16ull << 20;
constexpr int kBoundSeconds = 60;
constexpr uint32_t kCrc = 23;  // the image is still open in the service

struct Counts {
    int runs = 0;
    double shortestDismountMs = 0;
    double longestDismountMs = 0;
    double longestOtherMs = 0;  // another image's mount and dismount meanwhile
    int failedSteps = 0;        // a step that failed or passed its bound
    int lockedImages = 0;       // not mountable again within the bound
    size_t acknowledged = 0;
    size_t lost = 0;
};

// How long `step` took, in ms; `failed` counts a result other than 0.
double Timed(const std::function<uint32_t()>& step, int& failed) {
    const auto start = std::chrono::steady_clock::now();
    failed += InChild(kBoundSeconds, step) != 0 ? 1 : 0;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Mounts the image once the service has let go of it, within the bound.
bool MountAgain(const std::filesystem::path& image) {
    uint32_t mounted = kCrc;
    for (int tries = 0; tries < kBoundSeconds && mounted == kCrc; ++tries) {
        if (tries != 0) ::sleep(1);
        mounted = MountImage(kLetter, image, kPassword, false);
    }
    return mounted == 0;
}

uint32_t MountAndDismount(const std::filesystem::path& other) {
    const uint32_t mounted = MountImage(kOtherLetter, other, kPassword, false);
    return mounted != 0 ? mounted : Dismount(kOtherLetter, false);
}

// One round: `stall` stops the road under the disk, `resume` lets it go on.
// `other`: an image to mount and dismount while the road stands (none: skip).
bool Round(const std::filesystem::path& image, const std::filesystem::path& other, uint32_t& next,
           std::vector<uint32_t>& acknowledged, const std::function<bool()>& stall, const std::function<bool()>& resume,
           Counts& counts) {
    const std::filesystem::path folder = LetterFolder(kLetter) / "stall";
    std::filesystem::create_directories(folder);
    SyncedWriter writer(folder, next);
    if (!writer.WaitForAcknowledged(3, kBoundSeconds) || !stall()) return false;
    ++counts.runs;
    const double dismountMs = Timed([] { return Dismount(kLetter, true); }, counts.failedSteps);
    counts.shortestDismountMs = counts.runs == 1 ? dismountMs : std::min(counts.shortestDismountMs, dismountMs);
    counts.longestDismountMs = std::max(counts.longestDismountMs, dismountMs);
    if (!other.empty()) {
        const double otherMs = Timed([&] { return MountAndDismount(other); }, counts.failedSteps);
        counts.longestOtherMs = std::max(counts.longestOtherMs, otherMs);
    }
    if (!resume()) return false;
    counts.failedSteps += writer.WaitForEnd(kBoundSeconds) == -1 ? 1 : 0;
    acknowledged.insert(acknowledged.end(), writer.acknowledged().begin(), writer.acknowledged().end());
    counts.acknowledged += writer.acknowledged().size();
    next = (writer.acknowledged().empty() ? next : writer.acknowledged().back()) + 2;
    if (!MountAgain(image)) {
        ++counts.lockedImages;
        return false;
    }
    counts.lost += LostFiles(folder, acknowledged);
    return true;
}

void Print(const char* kind, const Counts& c) {
    std::printf(
        "%-15s runs %3d  forced dismount %8.1f to %8.1f ms  longest other mount+dismount %8.1f ms  failed steps %d  "
        "images left locked %d  files acknowledged %zu lost %zu\n",
        kind, c.runs, c.shortestDismountMs, c.longestDismountMs, c.longestOtherMs, c.failedSteps, c.lockedImages,
        c.acknowledged, c.lost);
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "road_stall_rounds: needs root (it runs the driver host, FUSE and loop devices)\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    cv::test::ScopedStateRoot root;
    ServiceStack stack;
    HostFileSystem host;
    const std::filesystem::path image = root.path() / "host" / "stall.img", other = root.path() / "other.img";
    if (const std::string failed = host.Make(root.path() / "host.fs", root.path() / "host"); !failed.empty()) {
        std::fprintf(stderr, "road_stall_rounds: %s\n", failed.c_str());
        return 1;
    }
    MakeImageFile(other, kPassword, 16 << 20);
    if (!stack.installed() || stack.Start() != 0 || MountNewExt4Image(kLetter, image, kPassword, kVolumeSize) != 0) {
        std::fprintf(stderr, "road_stall_rounds: the road did not start\n%s", stack.Logs().c_str());
        return 1;
    }
    std::vector<uint32_t> acknowledged;
    uint32_t next = 0;
    Counts frozen, stopped;
    bool healthy = true;
    pid_t service = 0;
    const auto freeze = [&] { return host.Freeze(); };
    const auto thaw = [&] { return host.Thaw(); };
    const auto stopService = [&] {
        service = ServiceStack::ProcessOf("cvguard");
        return service > 0 && ::kill(service, SIGSTOP) == 0;
    };
    const auto continueService = [&] { return ::kill(service, SIGCONT) == 0; };
    for (int round = 0; healthy && round < rounds; ++round) {
        healthy = Round(image, other, next, acknowledged, freeze, thaw, frozen) &&
                  Round(image, {}, next, acknowledged, stopService, continueService, stopped);
    }
    Dismount(kLetter, true);
    std::printf("A road that stands still under a writer that syncs each file; %d rounds per kind%s\n", rounds,
                healthy ? "" : " (stopped early: the road did not come back)");
    Print("frozen storage", frozen);
    Print("stopped service", stopped);
    const bool sound = healthy && frozen.lost + stopped.lost == 0 && frozen.failedSteps + stopped.failedSteps == 0;
    if (!sound) std::printf("%s", stack.Logs().c_str());
    return sound ? 0 : 1;
}

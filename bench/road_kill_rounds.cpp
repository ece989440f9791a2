// The disk road killed over and over under a program that syncs every file it
// writes: each round kills the mount service or the driver host with SIGKILL
// at a random moment, waits for the writer's error, starts the road again
// through the service manager and checks every file whose sync had returned;
// every few rounds the file system is checked too. A killed mount service's
// disk is released by the driver host itself: the round waits for its letter
// to be free instead of forcing a dismount. The bounded system test
// (DiskRoad.AKilledDaemonFailsWritersAndLosesNothingAcknowledged) runs a few
// such rounds; this runs many and prints the counts.
//   road_kill_rounds [rounds per daemon]   (default 20; needs root)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/ext4_disk.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/system/synced_writer.h"

namespace {

using namespace cv::system_test;

constexpr char kLetter = 'K';
constexpr const char* kPassword = "kill rounds";
constexpr uint64_t kVolumeSize = 256ull << 20;
constexpr int kBoundSeconds = 60;
constexpr int kCheckEvery = 5;

struct Counts {
    int runs = 0;
    double longestStallMs = 0;
    int hungWriters = 0;     // no error within the bound
    int stuckProcesses = 0;  // a writer in uninterruptible sleep, or a killed daemon that did not end
    int failedRestarts = 0;
    double longestReleaseMs = 0;  // a dead service's disk: from the kill to its letter free
    int lettersKept = 0;          // not free within the bound
    size_t acknowledged = 0;
    size_t lost = 0;
    int checks = 0;
    int checksClean = 0;
};

// fsck of the disk, mounted read-only for it; mounted writable again after.
bool CheckFileSystem(const std::filesystem::path& image) {
    if (Dismount(kLetter, false) != 0 || MountImage(kLetter, image, kPassword, true) != 0) return false;
    const std::vector<std::filesystem::path> disks = DiskFiles();
    std::string report;
    const bool clean = disks.size() == 1 && RunProgram({"fsck.ext4", "-f", "-n", disks[0].string()}, &report) == 0;
    return Dismount(kLetter, false) == 0 && MountImage(kLetter, image, kPassword, false) == 0 && clean;
}

// One round: true when the road came back.
bool Round(ServiceStack& stack, const char* daemon, const std::filesystem::path& image, uint32_t& next,
           std::vector<uint32_t>& acknowledged, std::mt19937& random, Counts& counts) {
    const pid_t pid = ServiceStack::ProcessOf(daemon);
    if (pid <= 0) return false;
    const std::filesystem::path folder = LetterFolder(kLetter) / "crash";
    SyncedWriter writer(folder, next);
    if (!writer.WaitForAcknowledged(1, kBoundSeconds)) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    ::kill(pid, SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    const int error = writer.WaitForEnd(kBoundSeconds);
    const double stallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
    ++counts.runs;
    counts.hungWriters += error == -1 ? 1 : 0;
    counts.longestStallMs = std::max(counts.longestStallMs, stallMs);
    acknowledged.insert(acknowledged.end(), writer.acknowledged().begin(), writer.acknowledged().end());
    counts.acknowledged += writer.acknowledged().size();
    next = (writer.acknowledged().empty() ? next : writer.acknowledged().back()) + 2;
    counts.stuckProcesses += (InUninterruptibleSleep(writer.pid()) ? 1 : 0) + (AwaitEnd(pid, kBoundSeconds) ? 0 : 1);
    if (std::string(daemon) == "cvguard") {
        const uint64_t slot = uint64_t{1} << (kLetter - 'C');
        while ((MountMap() & slot) != 0 &&
               std::chrono::steady_clock::now() - killed < std::chrono::seconds(kBoundSeconds)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double releaseMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
        counts.longestReleaseMs = std::max(counts.longestReleaseMs, releaseMs);
        if ((MountMap() & slot) != 0) {
            ++counts.lettersKept;
            InChild(kBoundSeconds, [] { return Dismount(kLetter, true); });
        }
    }
    const bool restarted = stack.Start() == 0 && MountImage(kLetter, image, kPassword, false) == 0;
    if (!restarted) {
        ++counts.failedRestarts;
        return false;
    }
    counts.lost += LostFiles(folder, acknowledged);
    return true;
}

void Print(const char* daemon, const Counts& c) {
    std::printf(
        "%-8s runs %3d  longest stall %8.1f ms  writers hung %d  processes stuck %d  failed restarts %d  "
        "files acknowledged %zu lost %zu  fsck clean %d of %d",
        daemon, c.runs, c.longestStallMs, c.hungWriters, c.stuckProcesses, c.failedRestarts, c.acknowledged, c.lost,
        c.checksClean, c.checks);
    if (std::string(daemon) == "cvguard") {
        std::printf("  letter free after %8.1f ms at most, kept %d", c.longestReleaseMs, c.lettersKept);
    }
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "road_kill_rounds: needs root (it runs the driver host, FUSE and loop devices)\n");
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    cv::test::ScopedStateRoot root;
    ServiceStack stack;
    const std::filesystem::path image = root.path() / "kill.img";
    if (!stack.installed() || stack.Start() != 0 || MountNewExt4Image(kLetter, image, kPassword, kVolumeSize) != 0) {
        std::fprintf(stderr, "road_kill_rounds: the road did not start\n%s", stack.Logs().c_str());
        return 1;
    }
    std::filesystem::create_directory(LetterFolder(kLetter) / "crash");
    std::mt19937 random(std::random_device{}());
    std::vector<uint32_t> acknowledged;
    uint32_t next = 0;
    bool healthy = true;
    Counts counts[2];
    const char* daemons[2] = {"cvguard", "CVDRV"};
    for (int round = 0; healthy && round < rounds; ++round) {
        for (int which = 0; healthy && which < 2; ++which) {
            healthy = Round(stack, daemons[which], image, next, acknowledged, random, counts[which]);
            if (healthy && (round + 1) % kCheckEvery == 0) {
                ++counts[which].checks;
                counts[which].checksClean += CheckFileSystem(image) ? 1 : 0;
            }
        }
    }
    Dismount(kLetter, true);
    std::printf("SIGKILL at a random moment under a writer that syncs each file; %d rounds per daemon%s\n", rounds,
                healthy ? "" : " (stopped early: the road did not come back)");
    for (int which = 0; which < 2; ++which) Print(daemons[which], counts[which]);
    const bool sound = healthy && counts[0].lost + counts[1].lost == 0 &&
                       counts[0].hungWriters + counts[1].hungWriters == 0 && counts[0].lettersKept == 0 &&
                       counts[0].checksClean == counts[0].checks && counts[1].checksClean == counts[1].checks;
    if (!sound) std::printf("%s", stack.Logs().c_str());
    return sound ? 0 : 1;
}

// The disk road killed over and over under a program that syncs every file it
// writes: each round kills the mount service, the driver host or both (in
// either order, up to 50 ms apart) with SIGKILL at a random moment, waits for
// the writer's error, starts the road again through the service manager and
// checks every file whose sync had returned; every few rounds the file system
// is checked too. A killed mount service's disk is released by the driver
// host itself: the round waits for its letter to be free instead of forcing a
// dismount. A writer told later than 5 s counts as late (and, for want of an
// error within the bound, as hung); the threads of a killed daemon that wait
// in the kernel are printed then. The bounded system test
// (DiskRoad.AKilledDaemonFailsWritersAndLosesNothingAcknowledged) runs a few
// such rounds; this runs many and prints the counts.
//   road_kill_rounds [rounds per kind]   (default 20; needs root)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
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
constexpr int kToldWithinSeconds = 5;
constexpr int kMaxKillGapMs = 50;
constexpr size_t kFilesKept = 1000;

struct Counts {
    int runs = 0;
    double longestStallMs = 0;
    int lateWriters = 0;     // no error within kToldWithinSeconds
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

std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The threads of `pid` that wait in the kernel ("D"), with their kernel stacks.
void PrintWaitingThreads(pid_t pid, const char* what) {
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        const std::string stat = Text(task.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos || stat.compare(close + 2, 1, "D") != 0) continue;
        std::printf("  %s %d, thread %s waits in the kernel:\n%s", what, pid, task.path().filename().c_str(),
                    Text(task.path() / "stack").c_str());
    }
}

// One round: true when the road came back. `daemon` is "cvguard", "CVDRV" or
// "both".
bool Round(ServiceStack& stack, const char* daemon, const std::filesystem::path& image, uint32_t& next,
           std::vector<uint32_t>& acknowledged, std::mt19937& random, Counts& counts) {
    const bool both = std::string(daemon) == "both";
    pid_t pids[2] = {ServiceStack::ProcessOf(both ? "cvguard" : daemon), both ? ServiceStack::ProcessOf("CVDRV") : 0};
    if (pids[0] <= 0 || (both && pids[1] <= 0)) return false;
    const std::filesystem::path folder = LetterFolder(kLetter) / "crash";
    SyncedWriter writer(folder, next);
    if (!writer.WaitForAcknowledged(1, kBoundSeconds)) {
        std::printf("%s round %d: the writer did not start: %d\n", daemon, counts.runs, writer.WaitForEnd(1));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    if (both && random() % 2 == 0) std::swap(pids[0], pids[1]);
    ::kill(pids[0], SIGKILL);
    const auto killed = std::chrono::steady_clock::now();
    if (both) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, kMaxKillGapMs)(random)));
        ::kill(pids[1], SIGKILL);
    }
    int error = writer.WaitForEnd(kToldWithinSeconds);
    if (error == -1) {
        ++counts.lateWriters;
        std::printf("%s round %d: the writer was not told within %d s\n", daemon, counts.runs, kToldWithinSeconds);
        PrintWaitingThreads(writer.pid(), "writer");
        for (const pid_t pid : pids) {
            if (pid > 0) PrintWaitingThreads(pid, "killed daemon");
        }
        error = writer.WaitForEnd(kBoundSeconds - kToldWithinSeconds);
    }
    const double stallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - killed).count();
    ++counts.runs;
    counts.hungWriters += error == -1 ? 1 : 0;
    counts.longestStallMs = std::max(counts.longestStallMs, stallMs);
    acknowledged.insert(acknowledged.end(), writer.acknowledged().begin(), writer.acknowledged().end());
    counts.acknowledged += writer.acknowledged().size();
    next = (writer.acknowledged().empty() ? next : writer.acknowledged().back()) + 2;
    counts.stuckProcesses += InUninterruptibleSleep(writer.pid()) ? 1 : 0;
    for (const pid_t pid : pids) counts.stuckProcesses += pid > 0 && !AwaitEnd(pid, kBoundSeconds) ? 1 : 0;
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
    // The manager may still see a killed driver host it has not yet reaped.
    uint32_t started = stack.Start();
    for (int tries = 0; started != 0 && tries < 5; ++tries) {
        ::sleep(1);
        started = stack.Start();
    }
    const bool restarted = started == 0 && MountImage(kLetter, image, kPassword, false) == 0;
    if (!restarted) {
        ++counts.failedRestarts;
        return false;
    }
    counts.lost += LostFiles(folder, acknowledged);
    // The oldest files go once checked a few times, so that the disk does
    // not fill up over many rounds.
    if (acknowledged.size() > kFilesKept) {
        const size_t dropped = acknowledged.size() - kFilesKept;
        for (size_t i = 0; i < dropped; ++i) {
            std::filesystem::remove(folder / ("f" + std::to_string(acknowledged[i]) + ".bin"));
        }
        acknowledged.erase(acknowledged.begin(), acknowledged.begin() + std::ptrdiff_t(dropped));
        ::sync();
    }
    return true;
}

void Print(const char* daemon, const Counts& c) {
    std::printf(
        "%-8s runs %3d  longest stall %8.1f ms  writers late %d hung %d  processes stuck %d  failed restarts %d  "
        "files acknowledged %zu lost %zu  fsck clean %d of %d",
        daemon, c.runs, c.longestStallMs, c.lateWriters, c.hungWriters, c.stuckProcesses, c.failedRestarts,
        c.acknowledged, c.lost, c.checksClean, c.checks);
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
    constexpr int kKinds = 3;
    Counts counts[kKinds];
    const char* daemons[kKinds] = {"cvguard", "CVDRV", "both"};
    for (int round = 0; healthy && round < rounds; ++round) {
        for (int which = 0; healthy && which < kKinds; ++which) {
            healthy = Round(stack, daemons[which], image, next, acknowledged, random, counts[which]);
            if (healthy && (round + 1) % kCheckEvery == 0) {
                ++counts[which].checks;
                counts[which].checksClean += CheckFileSystem(image) ? 1 : 0;
            }
        }
    }
    Dismount(kLetter, true);
    std::printf("SIGKILL at a random moment under a writer that syncs each file; %d rounds per kind%s\n", rounds,
                healthy ? "" : " (stopped early: the road did not come back)");
    bool sound = healthy && counts[0].lettersKept == 0;
    for (int which = 0; which < kKinds; ++which) {
        Print(daemons[which], counts[which]);
        const Counts& c = counts[which];
        sound = sound && c.lost == 0 && c.lateWriters == 0 && c.checksClean == c.checks;
    }
    if (!sound) std::printf("%s", stack.Logs().c_str());
    return sound ? 0 : 1;
}

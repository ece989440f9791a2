// The mount service killed over and over while it encrypts a partition in
// the background: a swap area of random bytes (signature included) handed
// over on a loop device named by path. Each round asks for the partition's
// mount (which recovers the batch a kill cut) and kills the service with
// SIGKILL at a random moment after, then restarts the road. After the
// rounds the partition is mounted until the service finishes; decrypted,
// its SHA-256 must equal the original's. Prints the failures and the longest
// recovery (from a mount's request to the count's first move) beside the
// mounts' times. The bounded system test
// (PartitionTrust.AKilledServiceLosesNothingOfTheEncryption) kills after
// each batch; this kills at random moments, many times.
//   partition_kill_rounds [rounds] [sectors]   (default 20, 400000; needs root)
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "bench/volume_bench_host.h"
#include "cvdrv/cvdrv_ioctl.h"
#include "tests/support/system_requirements.h"
#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "tests/system/child_process.h"
#include "tests/system/handed_over_partition.h"
#include "tests/system/mount_client.h"
#include "tests/system/service_stack.h"
#include "tests/support/partition_disk.h"

namespace {

using namespace cv::system_test;
using Bytes = HandedOverPartition::Bytes;
using Clock = std::chrono::steady_clock;

constexpr char kLetter = 'Q';
constexpr const char* kControlDevice = "\\\\.\\cvdrv";
constexpr int kBoundSeconds = 120;
// A kill lands this long at most after a mount's request: during the mount
// (its recovery) or during the encryption after it.
constexpr int kLongestPauseMs = 2500;
constexpr uint64_t kSlot = uint64_t{1} << (kLetter - 'C');

struct Counts {
    int rounds = 0;
    int moved = 0;           // the count moved before the kill
    int failedRestarts = 0;  // the road did not come back
    int stuckServices = 0;   // a killed service that did not end
    int finishedEarly = 0;   // the service finished before the kill
    double longestMountMs = 0;
    // From a mount's request to the count's first move: the cut batch
    // recovered and the next one done.
    double longestRecoveryMs = 0;
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Mounts the partition; the milliseconds until the driver host answered, or
// a negative number when it was refused.
double Mount(const std::vector<uint8_t>& record) {
    const Clock::time_point start = Clock::now();
    const uint32_t error = Control(kControlDevice, cvdrv::IOCTL_DISK_MOUNT_VOLUME, record);
    return error == 0 ? MillisecondsSince(start) : -1;
}

// One round: the partition mounted and the service killed `pauseMs` after
// the request, whether the mount has answered by then or not; the road
// restarted. False when it did not come back.
bool Round(ServiceStack& stack, HandedOverPartition& partition, int pauseMs, Counts& counts) {
    const pid_t service = ServiceStack::ProcessOf("cvguard");
    if (service <= 0) return false;
    const std::optional<uint32_t> before = partition.Counted();
    const Clock::time_point start = Clock::now();
    double mountMs = 0;
    std::thread mounting([&] { mountMs = Mount(partition.MountRecord(kLetter)); });
    bool moved = false;
    while (MillisecondsSince(start) < pauseMs) {
        if (!moved && partition.Counted() != before) {
            moved = true;
            counts.longestRecoveryMs = std::max(counts.longestRecoveryMs, MillisecondsSince(start));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(service, SIGKILL);
    mounting.join();
    ++counts.rounds;
    counts.moved += moved ? 1 : 0;
    if (!partition.Counted()) ++counts.finishedEarly;
    if (mountMs > 0) counts.longestMountMs = std::max(counts.longestMountMs, mountMs);
    if (!AwaitEnd(service, kBoundSeconds)) ++counts.stuckServices;
    // A service killed while the driver host still sets the disk up may leave
    // the letter taken: the driver host goes down with its disks too.
    stack.Stop();
    if (stack.Start() != 0 || (MountMap() & kSlot) != 0) {
        ++counts.failedRestarts;
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) {
        std::fprintf(stderr, "partition_kill_rounds: needs root (it runs the driver host, FUSE and loop devices)\n");
        return 2;
    }
    if (const std::string missing = cv::test::MissingForLoopDevices(); !missing.empty()) {
        std::fprintf(stderr, "partition_kill_rounds: %s\n", missing.c_str());
        return 2;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const uint64_t sectors = argc > 2 ? std::max<uint64_t>(4096, std::strtoull(argv[2], nullptr, 10)) : 400000;
    if (!cv::bench::InitCipherHost()) return 1;
    cv::test::ScopedStateRoot root;
    std::filesystem::permissions(root.path(), std::filesystem::perms(0755));
    ServiceStack stack;
    const std::filesystem::path image = root.path() / "partition.img";
    HandedOverPartition partition(91);
    Bytes original = cv::volume::testing::SwapPlaintext(sectors * kPartitionSectorSize);
    if (!stack.installed() || stack.Start() != 0 || partition.HandOver(image, original)) {
        std::fprintf(stderr, "partition_kill_rounds: the road or the partition did not start\n%s",
                     stack.Logs().c_str());
        return 1;
    }
    const std::string want = cv::volume::testing::Sha256Hex(original);
    original = Bytes();  // a few hundred MiB
    std::mt19937 random(std::random_device{}());
    Counts counts;
    bool healthy = true;
    for (int round = 0; healthy && round < rounds && partition.Counted(); ++round) {
        healthy = Round(stack, partition, std::uniform_int_distribution<int>(0, kLongestPauseMs)(random), counts);
    }
    // The last mount finishes the encryption.
    const double lastMountMs = healthy ? Mount(partition.MountRecord(kLetter)) : -1;
    const bool finished = healthy && lastMountMs >= 0 && partition.AwaitFinished(3600);
    if (lastMountMs >= 0) Dismount(kLetter, false);
    partition.loop().DropCache();
    const std::optional<Bytes> decrypted = partition.Decrypted(cv::test::ReadWhole(image), sectors);
    const std::string got = decrypted ? cv::volume::testing::Sha256Hex(*decrypted) : "(cannot decrypt)";

    std::printf(
        "SIGKILL of the mount service 0 to %d ms after each mount's request, a partition of %llu sectors; "
        "%d of %d rounds%s\n",
        kLongestPauseMs, static_cast<unsigned long long>(sectors), counts.rounds, rounds,
        healthy ? "" : " (stopped early: the road did not come back)");
    std::printf("failures: restarts failed %d  services stuck %d  final mount %s  %s\n", counts.failedRestarts,
                counts.stuckServices, lastMountMs >= 0 ? "answered" : "REFUSED",
                finished ? "finished" : "NOT FINISHED");
    std::printf("rounds whose count moved before the kill %d  finished before the kill %d\n", counts.moved,
                counts.finishedEarly);
    std::printf(
        "longest recovery (mount request to the count's first move) %8.1f ms  beside: longest mount %8.1f ms, "
        "final mount %8.1f ms\n",
        counts.longestRecoveryMs, counts.longestMountMs, lastMountMs);
    std::printf("SHA-256 original  %s\nSHA-256 decrypted %s  %s\n", want.c_str(), got.c_str(),
                want == got ? "equal" : "DIFFERENT");
    const bool sound = healthy && finished && want == got && counts.stuckServices == 0;
    if (!sound) std::printf("%s", stack.Logs().c_str());
    return sound ? 0 : 1;
}

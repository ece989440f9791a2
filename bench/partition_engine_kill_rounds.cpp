// The partition engine killed over and over at random moments, run as the
// progress dialog runs it (PartitionCryptJob: Prepare, Run, Close) in a
// child process on a loop device named by path over a swap area of random
// bytes. Each round kills one kind of run (an encryption, a decryption, a
// re-encryption, a turn-back or the hand-over) with SIGKILL at a random
// moment of it, then goes on as a user would from the state the partition
// list shows: an operation in progress is continued or turned back (a
// re-encryption can only be continued), and some of those runs are killed
// too, until the partition is plain or encrypted whole; an encrypted one is
// decrypted. Every round must end with the original's SHA-256. Prints the
// rounds, kills and failures, and the longest recovery (the preparation of
// a user's run that found a chunk cut: it recovers that chunk first); it
// fails when no run recovered a cut chunk, as that proves nothing. The bounded cut test
// (volume/partition/tests/partition_crypt_cut_test.cpp) cuts at every step;
// this cuts at random times, many times.
//   partition_engine_kill_rounds [rounds] [MiB]   (default 25, 64; loop devices need root,
//                                                  regular files are used otherwise)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/volume_bench_host.h"
#include "tests/support/partition_disk.h"
#include "volume/partition/chunk_journal.h"
#include "volume/partition/chunk_run.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_status.h"
#include "volume/partition/progress_file.h"

namespace {

using namespace cv::volume;
using cv::volume::testing::PartitionDisk;
using Clock = std::chrono::steady_clock;

const PartitionKeyPacket kKeyA = cv::volume::testing::TestPacket(1);
const PartitionKeyPacket kKeyB = cv::volume::testing::TestPacket(2);

// Killed runs after the first in one round, at most: the user's own runs die too.
constexpr int kKilledContinuations = 2;
// Runs as a user after the kill, at most, before the round counts as stuck.
constexpr int kUserRuns = 12;

// One run of the engine: the operation requested, its key (and the old
// one), handed to the service after its start, stopped after some chunks.
struct RunPlan {
    uint32_t operation = kPartitionEncrypt;
    const PartitionKeyPacket* key = &kKeyA;
    const PartitionKeyPacket* oldKey = nullptr;
    bool background = false;
    int stopAfterChunks = 0;
};

constexpr RunPlan kEncrypt{};
constexpr RunPlan kDecrypt{kPartitionDecrypt};
const RunPlan kReencrypt{kPartitionReencrypt, &kKeyB, &kKeyA};

struct Kind {
    const char* name;
    std::vector<RunPlan> setup;  // uncut runs before the one killed
    RunPlan killed;
};

const Kind kKinds[] = {
    {"encryption", {}, kEncrypt},
    {"decryption", {kEncrypt}, kDecrypt},
    {"re-encryption", {kEncrypt}, kReencrypt},
    {"turn-back", {RunPlan{.stopAfterChunks = 2}}, kDecrypt},
    {"hand-over", {}, RunPlan{.background = true}},
};

double MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The run as the progress dialog makes it; kNone when done or stopped as asked.
PartitionCryptError RunEngine(const PartitionDisk& disk, const RunPlan& plan, double* prepareMs = nullptr) {
    PartitionCryptRequest request = disk.Request(plan.operation, plan.key, plan.oldKey, kPartitionChunkSectors);
    request.background = plan.background;
    PartitionCryptJob job;
    const Clock::time_point start = Clock::now();
    PartitionCryptError error = job.Prepare(request);
    if (prepareMs != nullptr) *prepareMs = MillisecondsSince(start);
    std::atomic<bool> stop{false};
    int chunks = 0;
    if (error == PartitionCryptError::kNone) {
        error = job.Run(stop, [&](uint64_t, uint64_t) { stop = ++chunks == plan.stopAfterChunks; });
    }
    const PartitionCryptError closed = job.Close();
    if (error == PartitionCryptError::kStopped && plan.stopAfterChunks > 0) error = PartitionCryptError::kNone;
    return error == PartitionCryptError::kNone ? closed : error;
}

struct ChildEnd {
    bool killed = false;
    bool failed = false;  // ended on its own with an error
};

// The run in a child killed with SIGKILL `delayMs` after its start, unless it ended before.
ChildEnd RunKilled(const PartitionDisk& disk, const RunPlan& plan, double delayMs) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(RunEngine(disk, plan) == PartitionCryptError::kNone ? 0 : 1);
    if (child < 0) return {false, true};
    const Clock::time_point start = Clock::now();
    int status = 0;
    pid_t ended = 0;
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && MillisecondsSince(start) < delayMs) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ended = ::waitpid(child, &status, 0);
        // It may have ended on its own just before the kill.
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return {true, false};
    }
    return {false, ended != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0};
}

struct Counts {
    int rounds = 0;
    int kills = 0;       // runs killed before they ended
    int missed = 0;      // runs that ended before their kill came
    int failures = 0;    // rounds not ending with the original
    int recoveries = 0;  // user's runs that found a chunk cut
    double longestRecoveryMs = 0;
};

// How long each kind's run takes uncut, in a child as the rounds run it: a
// kill lands at a random moment of that span.
using Spans = std::array<double, std::size(kKinds)>;

// The span of a run like `plan`: that of the kind killing such a run.
double SpanOf(const Spans& spans, const RunPlan& plan) {
    for (size_t i = 0; i < spans.size(); ++i) {
        if (kKinds[i].killed.operation == plan.operation && kKinds[i].killed.background == plan.background) {
            return spans[i];
        }
    }
    return *std::max_element(spans.begin(), spans.end());
}

// What a user starts from the state the list shows; false when nothing (plain or encrypted whole).
bool UserRun(PartitionState state, std::mt19937& random, RunPlan& plan) {
    const bool turnBack = std::bernoulli_distribution(0.5)(random);
    switch (state) {
        case PARTST_ENCRYPTING: plan = turnBack ? kDecrypt : kEncrypt; return true;
        case PARTST_DECRYPTING: plan = turnBack ? kEncrypt : kDecrypt; return true;
        case PARTST_RECRYPTING: plan = kReencrypt; return true;
        default: return false;
    }
}

// Whether a kill cut a chunk: the journal's batch starts (going down: ends) at the recorded count.
bool ChunkCut(const PartitionDisk& disk) {
    const ProgressFileRead read =
        ReadPartitionProgress(disk.folder(), cv::volume::testing::kDiskProgressName, disk.sectors());
    std::vector<uint8_t> bytes;
    if (read.state != ProgressFileState::kValid ||
        FolderJournalStore(disk.folder(), cv::volume::testing::kDiskJournalName).Read(bytes) != 0) {
        return false;
    }
    const ChunkJournalParse parse = ParseChunkJournal(bytes);
    return parse.status == ChunkJournalStatus::kValid && CountBefore(parse.journal.batch) == read.record.Processed;
}

PartitionState StateOf(const PartitionDisk& disk) {
    uint64_t processed = 0;
    return GetDiskStatus(disk.folder(), cv::volume::testing::kDiskVolume, disk.disk(), disk.sectors(), processed);
}

// One round of `kind`; empty when it ended with the original, else what went wrong.
std::string Round(const Kind& kind, size_t bytes, const Spans& spans, std::mt19937& random, Counts& counts) {
    PartitionDisk disk(bytes, 512);
    disk.UseLoop();
    for (const RunPlan& plan : kind.setup) {
        if (RunEngine(disk, plan) != PartitionCryptError::kNone) return "a run before the kill failed";
    }
    int killedRuns = 0;
    for (RunPlan plan = kind.killed;;) {
        const double moment = std::uniform_real_distribution<double>(0, SpanOf(spans, plan))(random);
        const ChildEnd end = RunKilled(disk, plan, moment);
        if (end.failed) return "a run failed before its kill";
        (end.killed ? counts.kills : counts.missed) += 1;
        if (++killedRuns > kKilledContinuations || !std::bernoulli_distribution(0.5)(random)) break;
        if (!UserRun(StateOf(disk), random, plan)) break;
    }
    PartitionState state = StateOf(disk);
    RunPlan plan;
    for (int run = 0; run < kUserRuns && UserRun(state, random, plan); ++run) {
        const bool cut = ChunkCut(disk);
        double prepareMs = 0;
        if (RunEngine(disk, plan, &prepareMs) != PartitionCryptError::kNone) return "a user's run failed";
        if (cut) {
            ++counts.recoveries;
            counts.longestRecoveryMs = std::max(counts.longestRecoveryMs, prepareMs);
        }
        state = StateOf(disk);
    }
    if (state == PARTST_ENCRYPTED) {
        // Under the new key after a re-encryption, else the first.
        const bool underB = RunEngine(disk, {kPartitionDecrypt, &kKeyB}) == PartitionCryptError::kNone;
        if (!underB && RunEngine(disk, kDecrypt) != PartitionCryptError::kNone) return "the decryption failed";
    } else if (state != PARTST_NORMAL) {
        return "the partition was left in state " + std::to_string(state);
    }
    return cv::volume::testing::Sha256Hex(disk.Read()) == cv::volume::testing::Sha256Hex(disk.original())
               ? std::string()
               : "the SHA-256 differs from the original's";
}

// The kinds' spans; false when an uncut run failed.
bool MeasureSpans(size_t bytes, Spans& spans) {
    for (size_t i = 0; i < spans.size(); ++i) {
        PartitionDisk disk(bytes, 512);
        disk.UseLoop();
        for (const RunPlan& plan : kKinds[i].setup) {
            if (RunEngine(disk, plan) != PartitionCryptError::kNone) return false;
        }
        const Clock::time_point start = Clock::now();
        if (RunKilled(disk, kKinds[i].killed, 1e9).failed) return false;
        spans[i] = MillisecondsSince(start);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 25;
    const size_t mebibytes = argc > 2 ? size_t(std::clamp(std::atoi(argv[2]), 4, 4096)) : 64;
    const size_t bytes = mebibytes << 20;
    if (!cv::bench::InitCipherHost()) return 1;
    const bool loop = PartitionDisk(4096, 512).UseLoop();
    Counts counts;
    Spans spans{};
    if (!MeasureSpans(bytes, spans)) {
        std::fprintf(stderr, "partition_engine_kill_rounds: an uncut run failed\n");
        Crypt_End();
        return 1;
    }
    std::mt19937 random(std::random_device{}());
    for (; counts.rounds < rounds; ++counts.rounds) {
        const Kind& kind = kKinds[size_t(counts.rounds) % std::size(kKinds)];
        const std::string failure = Round(kind, bytes, spans, random, counts);
        if (failure.empty()) continue;
        ++counts.failures;
        std::printf("round %d (%s): %s\n", counts.rounds + 1, kind.name, failure.c_str());
    }
    Crypt_End();
    std::printf("SIGKILL of the engine at random moments of runs of %zu MiB on %s, chunks of %u sectors; uncut:",
                mebibytes, loop ? "a loop device" : "a regular file (loop devices need root)", kPartitionChunkSectors);
    for (size_t i = 0; i < spans.size(); ++i) std::printf("%s %s %.0f ms", i ? "," : "", kKinds[i].name, spans[i]);
    std::printf("\n");
    std::printf("rounds %d  runs killed %d  runs that ended before their kill %d  failures %d\n", counts.rounds,
                counts.kills, counts.missed, counts.failures);
    std::printf("user's runs that recovered a cut chunk %d  longest recovery (that run's preparation) %.1f ms\n",
                counts.recoveries, counts.longestRecoveryMs);
    // Rounds that never cut a chunk prove nothing about its recovery.
    if (counts.recoveries == 0) {
        std::fprintf(stderr, "partition_engine_kill_rounds: no run recovered a cut chunk; run more rounds\n");
        return 1;
    }
    return counts.failures == 0 ? 0 : 1;
}

// A re-encryption cut at every file call, as a kill -9 and as a power cut
// (unsynced writes lost, some rows keeping a prefix of the oldest one, torn
// at a sector: a disk writes a sector whole or not at all),
// and at each of its steps and the header writer's (both ways again): after the cut the user
// continues, and the image must end under the new algorithms only with its
// data's plaintext unchanged. Then many kill -9 rounds in a row.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <random>
#include <string>

#include "volume/headerfile/header_write_steps.h"
#include "tests/support/rewrite_cut.h"
#include "tests/support/file_cut.h"
#include "volume/recrypt/recrypt_steps.h"
#include "tests/support/recrypt_fixture.h"
#include "tests/support/cipher_algorithm_kinds.h"

namespace cv::volume::testing {
namespace {

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CipherHostEnvironment);

constexpr uint64_t kSectors = 600;
constexpr uint32_t kBatch = 256;

// Hundreds of runs: algorithms the header probe tries first keep each short.
struct EarlyAlgorithms {
    Algorithms old;
    Algorithms fresh;
};
const EarlyAlgorithms& Early() {
    static const EarlyAlgorithms early = [] {
        const AlgorithmKinds kinds = QueryAlgorithmKinds();
        EXPECT_GE(kinds.ciphers.size(), 2u);
        EXPECT_GE(kinds.hashes.size(), 2u);
        return EarlyAlgorithms{{kinds.ciphers[0], kinds.hashes[0], kinds.ciphers[0]},
                               {kinds.ciphers[1], kinds.hashes[1], kinds.ciphers[1]}};
    }();
    return early;
}

class CutFolder : public RecryptFolder {
public:
    CutFolder() : RecryptFolder(kSectors, Early().old) {}
};

// The run the progress dialog makes, from wherever the files stand.
int RunAsTheDialogDoes(const RecryptFolder& folder) { return int(Recrypt(folder, Early().fresh, kBatch)); }

// The user continues after the cut, and the image ends re-encrypted.
void ContinueAndCheck(const RecryptFolder& folder) {
    ASSERT_EQ(Recrypt(folder, Early().fresh, kBatch), RecryptError::kNone);
    folder.ExpectDone(Early().fresh);
}

TEST(RecryptCutTest, EveryFileCallCutEndsReEncrypted) {
    int calls = 0;
    {
        CutFolder folder;
        calls = RunCutChild({}, [&] { return RunAsTheDialogDoes(folder); }) - kCallCountBase;
        ASSERT_GT(calls, 20);
        ASSERT_LT(calls, kMaxCountedCalls);
        folder.ExpectDone(Early().fresh);
    }
    struct Kind {
        CutKind kind;
        size_t tornBytes;
        const char* name;
    } const kinds[] = {
        {CutKind::kKill, 0, "kill -9"},
        {CutKind::kPowerCut, 0, "power cut"},
        {CutKind::kPowerCut, 512, "power cut keeping one sector"},
        {CutKind::kPowerCut, 5 * 512, "power cut keeping five sectors"},
    };
    for (const Kind& kind : kinds) {
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(at));
            CutFolder folder;
            const int child = RunCutChild({kind.kind, at, kind.tornBytes}, [&] { return RunAsTheDialogDoes(folder); });
            EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : kPowerCutExit);
            ContinueAndCheck(folder);
        }
    }
}

// The step, of the engine's or the header writer's, at which the child ends.
struct StepCut {
    std::optional<RecryptStep> recrypt;
    std::optional<HeaderWriteStep> header;
    int occurrence = 1;  // which time the step is reached
};
StepCut gStepCut;
int gReached = 0;

// The child ends as its plan says: killed, or losing what it did not sync.
void EndAtRecryptStep(RecryptStep step) {
    if (gStepCut.recrypt == step && ++gReached == gStepCut.occurrence) CutHere();
}
void EndAtHeaderStep(HeaderWriteStep step) {
    if (gStepCut.header == step) CutHere();
}

TEST(RecryptCutTest, EveryStepCutEndsReEncrypted) {
    std::vector<std::pair<std::string, StepCut>> rows = {
        {"after the state file", {RecryptStep::kStateFileCreated, {}, 1}},
        {"after the recovery", {RecryptStep::kRecovered, {}, 1}},
        {"after the first journal", {RecryptStep::kJournalWritten, {}, 1}},
        {"after the second journal", {RecryptStep::kJournalWritten, {}, 2}},
        {"mid-batch, after a chunk", {RecryptStep::kChunkWritten, {}, 1}},
        {"after the last chunk", {RecryptStep::kChunkWritten, {}, 5}},
        {"after the image's sync", {RecryptStep::kImageSynced, {}, 1}},
        {"after the count", {RecryptStep::kCountWritten, {}, 1}},
        {"after the last count", {RecryptStep::kCountWritten, {}, 3}},
        {"after the header", {RecryptStep::kHeaderWritten, {}, 1}},
        {"after the removal", {RecryptStep::kFilesRemoved, {}, 1}},
    };
    for (const RewriteCut& cut : RewriteCuts(1024)) {
        if (cut.step) rows.push_back({std::string("header writer: ") + cut.name, {{}, cut.step, 1}});
    }
    // A step's cut at `at` 0: no file call ends the child, the step does.
    struct Kind {
        CutPlan plan;
        int exit;
        const char* name;
    } const kinds[] = {
        {{CutKind::kKill, 0, 0}, -SIGKILL, "kill -9"},
        {{CutKind::kPowerCut, 0, 0}, kPowerCutExit, "power cut"},
        {{CutKind::kPowerCut, 0, 512}, kPowerCutExit, "power cut keeping one sector"},
    };
    for (const Kind& kind : kinds) {
        for (const auto& [name, cut] : rows) {
            SCOPED_TRACE(std::string(kind.name) + " " + name);
            CutFolder folder;
            const int child = RunCutChild(kind.plan, [&, &cut = cut] {
                gStepCut = cut;
                gReached = 0;
                RecryptSeam::Set(&EndAtRecryptStep);
                HeaderWriteSeam::Set(&EndAtHeaderStep);
                return RunAsTheDialogDoes(folder);
            });
            EXPECT_EQ(child, kind.exit);
            ContinueAndCheck(folder);
        }
    }
}

TEST(RecryptCutTest, RoundsOfKillsEachFollowedByTheUserContinuing) {
    CutFolder folder;
    const int calls = [&] {
        CutFolder counting;
        return RunCutChild({}, [&] { return RunAsTheDialogDoes(counting); }) - kCallCountBase;
    }();
    std::mt19937 random(1162);
    for (int round = 0; round < 12; ++round) {
        const int at = int(random() % uint32_t(calls)) + 1;
        SCOPED_TRACE("round " + std::to_string(round) + " killed at call " + std::to_string(at));
        const int child = RunCutChild({CutKind::kKill, at, 0}, [&] { return RunAsTheDialogDoes(folder); });
        // A run that got further than the cut point finished in the child.
        if (child == 0) break;
        EXPECT_EQ(child, -SIGKILL);
    }
    ContinueAndCheck(folder);
}

}  // namespace
}  // namespace cv::volume::testing

// A partition's encryption in place cut in its hand-over or its first chunk,
// then mounted through the service as a user mounts it. The cut leaves the
// start part plain, part encrypted, with the chunk's journal beside the
// progress file: the service proves the key by the recorded digest, recovers
// the chunk before it checks the start, and finishes the encryption in the
// background. A child process runs the engine as the progress dialog does
// and ends at each of its steps up to the first count, once as a kill -9
// and once as a power cut (one row keeps a torn sector of the oldest
// unsynced write); every row ends with a decryption whose SHA-256 is the
// original's.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <string>

#include "cvguard/tests/handed_over_fixture.h"
#include "tests/support/file_cut.h"
#include "tests/support/partition_disk.h"
#include "volume/partition/key_packet.h"
#include "volume/partition/partition_crypt.h"
#include "volume/partition/partition_crypt_steps.h"
#include "volume/partition/partition_status.h"

namespace cvguard::testing {
namespace {

using cv::volume::PartitionCryptError;
using cv::volume::PartitionCryptStep;
using cv::volume::testing::CutKind;
using cv::volume::testing::CutRow;
using cv::volume::testing::Sha256Hex;

const cv::volume::PartitionKeyPacket kKey = cv::volume::testing::TestPacket(5);

// The step at which the child ends (0: none), the steps seen so far, and
// the step that wrote the first count.
int gCutAt = 0;
int gSteps = 0;
int gFirstCount = 0;

void OnStep(PartitionCryptStep step) {
    ++gSteps;
    if (step == PartitionCryptStep::kCountWritten && gFirstCount == 0) gFirstCount = gSteps;
    if (gSteps == gCutAt) cv::volume::testing::CutHere();
}

struct Scenario {
    const char* name;
    bool background;        // handed over after min(1024, 512 KiB / S) sectors
    uint32_t chunkSectors;  // the first chunk covers the key check's 512 KiB
};

const Scenario kScenarios[] = {
    {"hand-over", true, cv::volume::kPartitionChunkSectors},
    {"first chunk", false, 2048},
};

class EngineCutMount : public HandedOverPartition {
protected:
    void SetUp() override {
        HandedOverPartition::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // The engine encrypts with scramble flags 0.
        cv::volume::PacketKeyMaterial(kKey, kSectorSize, 0, material_);
        before_ = cv::volume::PartitionCryptSeam::Set(&OnStep);
    }
    void TearDown() override {
        cv::volume::PartitionCryptSeam::Set(before_);
        HandedOverPartition::TearDown();
    }

    std::string VolumeNameOf() const { return "\\??\\" + volume_.string(); }

    PartitionCryptError Run(uint32_t operation, const Scenario& scenario) const {
        cv::volume::PartitionCryptRequest request;
        request.volumeName = VolumeNameOf();
        request.device = volume_;
        request.operation = operation;
        request.key = &kKey;
        request.background = scenario.background;
        request.chunkSectors = scenario.chunkSectors;
        const std::atomic<bool> stop{false};
        return cv::volume::RunPartitionCrypt(request, stop).error;
    }

    // The plaintext written, no state files.
    void Reset() {
        std::filesystem::remove(StateFile(volume_, ".bin"));
        std::filesystem::remove(StateFile(volume_, ".jnl"));
        WriteFile(volume_, plain_);
    }

    cv::volume::PartitionState State() const {
        uint64_t processed = 0;
        return cv::volume::GetDiskStatus(VolumeNameOf(), volume_, plain_.size() / kSectorSize, processed);
    }

    const std::filesystem::path volume_ = Path("cut.img");
    const Bytes plain_ = Original(kSectors);
    cv::volume::PartitionCryptSeam::Observer before_{};
};

TEST_F(EngineCutMount, AMountRecoversAnEncryptionCutInItsStart) {
    const CutRow kinds[] = {
        {CutKind::kKill, 0, "kill -9"},
        {CutKind::kPowerCut, 0, "power cut"},
        {CutKind::kPowerCut, kSectorSize, "power cut keeping a torn sector"},
    };
    for (const Scenario& scenario : kScenarios) {
        Reset();
        gCutAt = gSteps = gFirstCount = 0;
        ASSERT_EQ(Run(cv::volume::kPartitionEncrypt, scenario), PartitionCryptError::kNone) << scenario.name;
        const int steps = gFirstCount;
        ASSERT_GT(steps, 4) << scenario.name;
        for (const CutRow& kind : kinds) {
            for (int at = 1; at <= steps; ++at) {
                SCOPED_TRACE(std::string(scenario.name) + ", " + kind.name + " at step " + std::to_string(at));
                Reset();
                const int child = cv::volume::testing::RunCutChild({kind.kind, 0, kind.tornBytes}, [&] {
                    gCutAt = at;
                    gSteps = 0;
                    Run(cv::volume::kPartitionEncrypt, scenario);
                    return 0;
                });
                EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : cv::volume::testing::kPowerCutExit);
                // Cut before its first journal the partition is still plain,
                // and listed so; else its encryption is under way and a user
                // mounts it.
                const cv::volume::PartitionState state = State();
                if (state == cv::volume::PARTST_ENCRYPTING) {
                    const cvdrv::KDISK_MOUNT_REPLY reply = MountPartition(material_, volume_);
                    ASSERT_EQ(reply.Status, 0u);
                    ExpectFinished(volume_, reply.Handle, plain_);
                    ASSERT_EQ(Run(cv::volume::kPartitionDecrypt, scenario), PartitionCryptError::kNone);
                } else {
                    EXPECT_EQ(state, cv::volume::PARTST_NORMAL);
                }
                EXPECT_EQ(Sha256Hex(ReadFile(volume_)), Sha256Hex(plain_));
            }
        }
    }
}

// A first journal torn while it was written (so its chunk wrote nothing)
// beside an encryption recorded at count 0: the start is still plain. Only
// the recorded key mounts it, and the service encrypts from sector 0.
TEST_F(EngineCutMount, ATornFirstJournalMountsOnlyWithTheRecordedKey) {
    Reset();
    WriteProgress(0, volume_);
    const Bytes torn = {'C', 'V', 'C', 'J', 1, 0, 0, 0};
    WriteFile(StateFile(volume_, ".jnl"), torn);
    ASSERT_EQ(State(), cv::volume::PARTST_ENCRYPTING);
    ImageKeyMaterial other = material_;
    other.MasterKey[0] ^= 0x5A;
    EXPECT_NE(MountPartition(other, volume_).Status, 0u) << "another key";
    EXPECT_TRUE(ReadFile(volume_) == plain_) << "nothing changed";
    EXPECT_TRUE(ReadFile(StateFile(volume_, ".jnl")) == torn);

    const cvdrv::KDISK_MOUNT_REPLY reply = MountPartition(material_, volume_);
    ASSERT_EQ(reply.Status, 0u);
    ExpectFinished(volume_, reply.Handle, plain_);
    ASSERT_EQ(Run(cv::volume::kPartitionDecrypt, kScenarios[0]), PartitionCryptError::kNone);
    EXPECT_EQ(Sha256Hex(ReadFile(volume_)), Sha256Hex(plain_));
}

}  // namespace
}  // namespace cvguard::testing

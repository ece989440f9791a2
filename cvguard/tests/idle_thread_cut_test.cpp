// The service's background encryption of a partition, cut at every write
// and sync it makes.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

#include "cvguard/tests/handed_over_fixture.h"
#include "tests/support/file_cut.h"

namespace cvguard::testing {
namespace {

using namespace cvdrv;
using ServiceCut = HandedOverPartition;

// The service's run cut at every write and sync it makes, twice over: as a
// kill -9 of the service (what reached the page cache stays) and as a power
// cut (writes not yet synced are lost; some rows keep a prefix of the oldest
// one, torn at a sector). A child process mounts and runs the encryption
// through a file-call layer that ends it at the n-th call; the next mount
// recovers, goes on and ends with every sector encrypted exactly once.
TEST_F(ServiceCut, EveryCutOfTheServiceRecovers) {
    using cv::volume::testing::CutKind;
    using cv::volume::testing::CutRow;
    using cv::volume::testing::RunCutChild;
    // Two steps of one batch: every seam of the run, in few calls.
    constexpr uint64_t kCutSectors = kHandedOver + IdleThread::kStepSectors + 100;
    const auto serviceRun = [this] {
        const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
        if (reply.Status != 0) return 20;
        if (!EncryptionEnds(*Disk(reply.Handle))) return 21;
        return UnmountFunc(server_, reply.Handle) == 0 ? 0 : 22;
    };
    Prepare(kCutSectors);
    const int calls = RunCutChild({}, serviceRun) - cv::volume::testing::kCallCountBase;
    ASSERT_GT(calls, 8);
    ASSERT_LT(calls, cv::volume::testing::kMaxCountedCalls);
    EXPECT_TRUE(ReadFile(Path("part.img")) == Encrypted(original_, kCutSectors));

    const CutRow kinds[] = {
        {CutKind::kKill, 0, "kill -9"},
        {CutKind::kPowerCut, 0, "power cut"},
        {CutKind::kPowerCut, kSectorSize, "power cut keeping one sector"},
        {CutKind::kPowerCut, 5 * kSectorSize, "power cut keeping five sectors"},
    };
    for (const CutRow& kind : kinds) {
        for (int at = 1; at <= calls; ++at) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(at));
            std::filesystem::remove(StateFile(Path("part.img"), ".jnl"));
            Prepare(kCutSectors);
            const int child = RunCutChild({kind.kind, at, kind.tornBytes}, serviceRun);
            EXPECT_EQ(child, kind.kind == CutKind::kKill ? -SIGKILL : cv::volume::testing::kPowerCutExit);
            const KDISK_MOUNT_REPLY reply = MountPartition(material_, Path("part.img"));
            ASSERT_EQ(reply.Status, 0u);
            ExpectFinished(Path("part.img"), reply.Handle, original_);
        }
    }
}

}  // namespace
}  // namespace cvguard::testing

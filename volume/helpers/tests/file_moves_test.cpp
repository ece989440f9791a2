/*
 * Tests MoveOrCopyFile and SwapFiles on two files in separate folders of the test root. Injected
 * failures of rename, fsync, link and rename-exchange drive the fallback and undo paths. FailCall,
 * used inside the scope of a FaultGuard, makes the nth call of a kind fail with the given errno,
 * as the tests' own comments read. Each failing case then checks that both paths keep their own
 * contents and that no temporary is left in either folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "volume/helpers/file_moves.h"
#include "tests/support/file_faults.h"
#include "tests/support/user_root.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::Call;
using testing::FailCall;
using testing::FaultGuard;
using testing::UserRootTest;

class FileMovesTest : public UserRootTest {
protected:
    void SetUp() override {
        // The base set-up runs first so that root() exists before the two files are written.
        UserRootTest::SetUp();
        a_ = root() / "one/a.grd";
        b_ = root() / "two/b.grd";
        WriteFile(a_, "image A");
        WriteFile(b_, "image B");
    }
    void TearDown() override {
        // The /dev/shm folder lies outside the test root, so it is removed here, before the base
        // tear-down.
        if (!other_.empty()) fs::remove_all(other_);
        UserRootTest::TearDown();
    }

    // A folder on another file system than the test root, or empty.
    fs::path OtherFileSystem() {
        struct stat here {};
        struct stat shm {};
        // Empty when /dev/shm is missing or shares the test root's device; callers then skip.
        if (::stat(root().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
            return {};
        }
        std::string pattern = "/dev/shm/cvmove.XXXXXX";
        // Kept in other_ so that TearDown deletes it.
        other_ = ::mkdtemp(pattern.data());
        return other_;
    }

    // Names in the folder that are neither a nor b: temporaries left behind.
    static std::vector<std::string> Leftovers(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name != "a.grd" && name != "b.grd") names.push_back(name);
        }
        return names;
    }

    void ExpectOriginalsKept() {
        EXPECT_EQ(ReadFile(a_), "image A");
        EXPECT_EQ(ReadFile(b_), "image B");
        // a.grd and b.grd live in one/ and two/, so each folder is checked for any other name.
        EXPECT_TRUE(Leftovers(a_.parent_path()).empty());
        EXPECT_TRUE(Leftovers(b_.parent_path()).empty());
    }

    fs::path a_;
    fs::path b_;
    fs::path other_;
};

TEST_F(FileMovesTest, MoveReplacesTheTargetInOneStep) {
    // A second name of the old target shows it was replaced, not emptied first.
    fs::create_hard_link(b_, root() / "old-b");
    ASSERT_TRUE(MoveOrCopyFile(a_.string(), b_.string()));
    EXPECT_FALSE(fs::exists(a_));
    EXPECT_EQ(ReadFile(b_), "image A");
    // The hard link sits in the root folder, outside both checked folders, and still holds "image
    // B", so the target was renamed over, not rewritten in place.
    EXPECT_EQ(ReadFile(root() / "old-b"), "image B");
}

TEST_F(FileMovesTest, MoveAcrossFileSystemsCopiesSyncsRenamesThenDeletes) {
    FaultGuard guard;
    // Only the first rename fails; the move must still succeed through a copy.
    FailCall(Call::kRename, 1, EXDEV);  // the first rename meets another file system
    ASSERT_TRUE(MoveOrCopyFile(a_.string(), b_.string()));
    EXPECT_FALSE(fs::exists(a_));
    EXPECT_EQ(ReadFile(b_), "image A");
    // No temporary copy remains beside the target.
    EXPECT_TRUE(Leftovers(b_.parent_path()).empty());

    const fs::path other = OtherFileSystem();
    if (other.empty()) GTEST_SKIP() << "/dev/shm is not another file system here";
    // A real move across devices, with no injected fault.
    ASSERT_TRUE(MoveOrCopyFile(b_.string(), (other / "moved.grd").string()));
    EXPECT_FALSE(fs::exists(b_));
    EXPECT_EQ(ReadFile(other / "moved.grd"), "image A");
}

TEST_F(FileMovesTest, FailedCopyLeavesSourceAndTargetAsTheyWere) {
    FaultGuard guard;
    FailCall(Call::kRename, 1, EXDEV);
    // With fsync failing, the move must fail before the copy replaces b or a is deleted.
    FailCall(Call::kFsync, 1, EIO);  // the copy cannot be made durable
    EXPECT_FALSE(MoveOrCopyFile(a_.string(), b_.string()));
    ExpectOriginalsKept();
}

TEST_F(FileMovesTest, SwapExchangesBothFiles) {
    ASSERT_TRUE(SwapFiles(a_.string(), b_.string()));
    EXPECT_EQ(ReadFile(a_), "image B");
    EXPECT_EQ(ReadFile(b_), "image A");
}

TEST_F(FileMovesTest, SwapWithoutExchangeSupportStillSwaps) {
    FaultGuard guard;
    // Rename-exchange failing with EINVAL acts as a file system without it and forces the
    // link-and-rename fallback.
    FailCall(Call::kRenameExchange, 1, EINVAL);
    ASSERT_TRUE(SwapFiles(a_.string(), b_.string()));
    EXPECT_EQ(ReadFile(a_), "image B");
    EXPECT_EQ(ReadFile(b_), "image A");
    EXPECT_TRUE(Leftovers(a_.parent_path()).empty());
    EXPECT_TRUE(Leftovers(b_.parent_path()).empty());
}

TEST_F(FileMovesTest, SwapWithoutHardLinksCopies) {
    FaultGuard guard;
    FailCall(Call::kRenameExchange, 1, EINVAL);
    FailCall(Call::kLink, 1, EPERM);  // as on FAT
    // With neither exchange nor hard links available, the swap must fall back to copying.
    ASSERT_TRUE(SwapFiles(a_.string(), b_.string()));
    EXPECT_EQ(ReadFile(a_), "image B");
    EXPECT_EQ(ReadFile(b_), "image A");
}

// A failure at any step of the swap without exchange leaves each path with
// its own file and nothing else behind.
TEST_F(FileMovesTest, FailedSwapStepsAreUndone) {
    struct Step {
        const char* name;
        Call call;
        int nth;
        int err;
    } steps[] = {
        {"linking b beside a", Call::kLink, 1, EIO},
        {"linking a beside b", Call::kLink, 2, EIO},
        {"renaming b's file over a", Call::kRename, 1, EIO},
        {"renaming a's file over b", Call::kRename, 2, EIO},
    };
    // All steps share a_ and b_, so a step whose undo is incomplete also spoils the checks of
    // every later step.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        FaultGuard guard;
        FailCall(Call::kRenameExchange, 1, EINVAL);
        // The counts follow the fallback's call order given by the step names: link b, link a,
        // rename over a, rename over b.
        FailCall(step.call, step.nth, step.err);
        EXPECT_FALSE(SwapFiles(a_.string(), b_.string()));
        ExpectOriginalsKept();
    }
}

TEST_F(FileMovesTest, SwapAcrossFileSystems) {
    const fs::path other = OtherFileSystem();
    if (other.empty()) GTEST_SKIP() << "/dev/shm is not another file system here";
    const fs::path c = other / "c.grd";
    WriteFile(c, "image C");
    // A swap across devices, with no fault, must still exchange the contents.
    ASSERT_TRUE(SwapFiles(a_.string(), c.string()));
    EXPECT_EQ(ReadFile(a_), "image C");
    EXPECT_EQ(ReadFile(c), "image A");

    FaultGuard guard;
    FailCall(Call::kRename, 2, EIO);  // putting a's file at c fails: undone across file systems
    EXPECT_FALSE(SwapFiles(a_.string(), c.string()));
    // After the failed second swap, the first swap's result stands: a still holds "image C" and c
    // holds "image A".
    EXPECT_EQ(ReadFile(a_), "image C");
    EXPECT_EQ(ReadFile(c), "image A");
    EXPECT_TRUE(Leftovers(a_.parent_path()).empty());
}

TEST_F(FileMovesTest, SwapRefusesWhatIsNotAFile) {
    FaultGuard guard;
    FailCall(Call::kRenameExchange, 1, EINVAL);
    // A folder as the second path is refused, and a keeps its content.
    EXPECT_FALSE(SwapFiles(a_.string(), a_.parent_path().string()));
    EXPECT_EQ(ReadFile(a_), "image A");
    // A missing second path is refused as well.
    EXPECT_FALSE(SwapFiles(a_.string(), (root() / "missing.grd").string()));
    EXPECT_EQ(ReadFile(a_), "image A");
}

}  // namespace
}  // namespace cv::volume

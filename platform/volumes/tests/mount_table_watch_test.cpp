// The watch of the table of mounts, in a mount namespace of its own (so that
// other programs' mounts cannot reach it): a mount and its removal are each
// seen once, and nothing is seen while the table stays as it was.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/volumes/mount_table_watch.h"
#include "tests/support/private_mounts.h"

namespace cv {
namespace {

constexpr int kNoNamespace = 77;

// The steps, in a child with a mount namespace of its own: 0, the number of
// the first step that failed, or kNoNamespace.
int WatchMountsIn(const std::string& folder) {
    if (testing::EnterPrivateMountNamespace()) return kNoNamespace;
    MountTableWatch watch;
    if (watch.Changed()) return 1;
    if (::mount("cvwatch", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) return 2;
    if (!watch.Changed()) return 3;
    if (watch.Changed()) return 4;  // seen once
    if (::umount2(folder.c_str(), 0) != 0) return 5;
    if (!watch.Changed()) return 6;
    if (watch.Changed()) return 7;
    return 0;
}

TEST(MountTableWatch, AMountAndItsRemovalAreEachSeenOnce) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvwatch.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(WatchMountsIn(pattern));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    std::filesystem::remove(pattern);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoNamespace) GTEST_SKIP() << "no mount namespace of our own here (needs root)";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
}

}  // namespace
}  // namespace cv

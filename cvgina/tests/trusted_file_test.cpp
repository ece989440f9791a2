// The paths the logon follows to the code it runs as root: links resolved as
// the kernel resolves them, and only where nobody else can change them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "cvgina/trusted_file.h"
#include "tests/support/scoped_state_root.h"

namespace {

namespace fs = std::filesystem;
using cv::logon::ResolveTrustedLinks;

class TrustedLinksTest : public ::testing::Test {
protected:
    void SetUp() override {
        base_ = fs::canonical(root_.path()) / "links";
        fs::create_directories(base_ / "lib/real");
        fs::create_directories(base_ / "lib/deep/inner");
        std::ofstream(base_ / "lib/real/module.so") << "x";
        std::ofstream(base_ / "lib/deep/module.so") << "y";
        // The relative target is read from lib/deep, so it leads to lib/real/module.so ("x"), not
        // to lib/deep/module.so ("y").
        fs::create_symlink("../real/module.so", base_ / "lib/deep/relative.so");
        // The absolute link points at another link, so resolving chained.so follows two links.
        fs::create_symlink(base_ / "lib/deep/relative.so", base_ / "lib/chained.so");
        // After "lib/folder", a "..", as in "lib/folder/../module.so", reaches lib/deep and finds
        // the "y" file. Read as text, the same path would give lib/module.so, which does not
        // exist.
        fs::create_symlink("deep/inner", base_ / "lib/folder");
        // A link to itself is followed on every pass until the link count passes kMaxLinks, giving
        // "too many links".
        fs::create_symlink("loop.so", base_ / "lib/loop.so");
    }

    cv::test::ScopedStateRoot root_;
    fs::path base_;
};

// The expected path comes from fs::canonical, which resolves links the way the kernel does, and
// `why` is printed on a mismatch.
TEST_F(TrustedLinksTest, LinksResolveAsTheKernelResolvesThem) {
    const char* paths[] = {"lib/real/module.so", "lib/deep/relative.so", "lib/chained.so",
                           // ".." after a linked folder is the parent of the folder it names
                           "lib/folder/../module.so", "lib/./real//module.so"};
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        std::string why;
        EXPECT_EQ(ResolveTrustedLinks(base_ / path, why), fs::canonical(base_ / path)) << why;
    }
}

TEST_F(TrustedLinksTest, LinksThatOthersMayChangeOrThatLeadNowhereAreRefused) {
    fs::create_directories(base_ / "open");
    // A 0777 folder lacks the sticky bit, so TrustedFolders refuses it and the link inside it is
    // refused as well.
    fs::permissions(base_ / "open", fs::perms(0777));
    fs::create_symlink(base_ / "lib/real/module.so", base_ / "open/module.so");
    fs::create_directories(base_ / "sticky");
    // With the sticky bit, a group- or world-writable folder passes, and the test user owns the
    // link.
    fs::permissions(base_ / "sticky", fs::perms(01777));
    fs::create_symlink(base_ / "lib/real/module.so", base_ / "sticky/module.so");
    const struct {
        const char* path;
        bool resolved;
    } rows[] = {
        {"open/module.so", false},   // others may replace it
        {"sticky/module.so", true},  // its owner alone may
        {"lib/loop.so", false},
        {"lib/missing.so", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        std::string why;
        EXPECT_EQ(!ResolveTrustedLinks(base_ / row.path, why).empty(), row.resolved) << why;
        // `why` stays empty exactly when a path resolves, and is filled on every refusal.
        EXPECT_EQ(why.empty(), row.resolved) << why;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "a link of another user needs root to make";
    // Giving the link a uid other than root or the effective user makes TrustedOwner refuse it,
    // even inside the sticky folder.
    ASSERT_EQ(::lchown((base_ / "sticky/module.so").c_str(), 65534, 65534), 0);
    std::string why;
    EXPECT_TRUE(ResolveTrustedLinks(base_ / "sticky/module.so", why).empty());
    EXPECT_NE(why.find("a link another user may change"), std::string::npos) << why;
}

}  // namespace

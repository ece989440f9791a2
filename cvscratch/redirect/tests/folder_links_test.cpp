// The links that move the cache onto the temporary disk: each starting state
// of the folder, redirected, restored and redirected twice, with the files
// of the user's own folders checked after every step.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include <functional>
#include <string>

#include "cvscratch/redirect/folder_links.h"
#include "cvscratch/redirect/tests/redirect_fixture.h"

namespace cv::scratch::testing {
namespace {

class FolderLinksTest : public RedirectTest {
protected:
    fs::path kept() const { return cache().string() + kKeptSuffix; }
    std::string target() const { return Target(1); }
    void FillFolder(const fs::path& folder) {
        WriteFile(folder / "a.bin", "alpha");
        WriteFile(folder / "sub/b.txt", "beta");
    }
};

struct LinkCase {
    const char* name;
    std::function<void()> setUp;
    // Fingerprints of the cache folder and its kept name after a redirect and
    // after the restore that follows; "<target>" stands for our link.
    std::string cacheRedirected;
    std::string keptRedirected;
    std::string cacheRestored;
    std::string keptRestored;
};

const std::string kFiles = "a.bin = alpha\nsub/\nsub/b.txt = beta\n";

TEST_F(FolderLinksTest, EachStartingStateIsRedirectedAndRestored) {
    const LinkCase cases[] = {
        {"real folder", [this] { FillFolder(cache()); }, "<target>", kFiles, kFiles, "<none>"},
        {"missing", [] {}, "<target>", "<none>", "<none>", "<none>"},
        {"the user's own link",
         [this] {
             FillFolder(root() / "mine");
             fs::create_directory_symlink(root() / "mine", cache());
         },
         "<target>", "-> <mine>", "-> <mine>", "<none>"},
        {"our stale link",
         [this] {
             FillFolder(kept());
             fs::create_directory_symlink(disk() / "old", cache());
             SetValue(kShellFoldersKey, "Cache", (disk() / "old").string());
             SetValue(volume::kMainKey, "OldPath1", cache().string());
         },
         "<target>", kFiles, kFiles, "<none>"},
        {"kept name taken",
         [this] {
             FillFolder(cache());
             WriteFile(kept() / "other", "x");
         },
         kFiles, "other = x\n", kFiles, "other = x\n"},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.setUp();
        const auto expand = [&](std::string text) {
            if (text == "<target>") return "-> " + target();
            if (text == "-> <mine>") return "-> " + (root() / "mine").string();
            return text;
        };
        for (int round = 0; round < 2; ++round) {  // redirect, restore, and the same again
            RestoreAll();
            ChangeInetTemp(target().c_str(), true);
            ChangeInetTemp(target().c_str(), true);  // twice: no change
            EXPECT_EQ(Fingerprint(cache()), expand(c.cacheRedirected)) << round;
            EXPECT_EQ(Fingerprint(kept()), expand(c.keptRedirected)) << round;
            EXPECT_EQ(Value(kShellFoldersKey, "Cache"), target());
            ChangeInetTemp(nullptr, false);
            EXPECT_EQ(Fingerprint(cache()), expand(c.cacheRestored)) << round;
            EXPECT_EQ(Fingerprint(kept()), expand(c.keptRestored)) << round;
            EXPECT_EQ(Value(kShellFoldersKey, "Cache"), cache().string());
            EXPECT_EQ(OldPath(1), "");
        }
    }
}

// After the redirect the user put a real folder where our link was: it and
// the kept folder stay, only the values come back.
TEST_F(FolderLinksTest, AFolderInOurPlaceIsLeftAlone) {
    FillFolder(cache());
    ChangeInetTemp(target().c_str(), true);
    fs::remove(cache());
    WriteFile(cache() / "new", "n");
    ChangeInetTemp(nullptr, false);
    EXPECT_EQ(Fingerprint(cache()), "new = n\n");
    EXPECT_EQ(Fingerprint(kept()), kFiles);
    EXPECT_EQ(Value(kShellFoldersKey, "Cache"), cache().string());
    EXPECT_NE(Log().find("is not our link"), std::string::npos);
}

// A link is ours only when it points where the value says.
TEST_F(FolderLinksTest, ALinkElsewhereIsNeverRemovedOnRestore) {
    fs::create_directory_symlink(root() / "mine", cache());
    SetValue(kShellFoldersKey, "Cache", target());
    RestoreFolderLink(cache().string(), target());
    EXPECT_EQ(Fingerprint(cache()), "-> " + (root() / "mine").string());
}

TEST_F(FolderLinksTest, AFileOrAMountPointIsNotMoved) {
    WriteFile(cache(), "not a folder");
    RedirectFolderLink(cache().string(), target());
    EXPECT_EQ(ReadFile(cache()), "not a folder");
    EXPECT_FALSE(fs::exists(fs::symlink_status(kept())));

    const fs::path mounted = recent();
    fs::create_directories(mounted);
    if (::mount("cvtest", mounted.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
    }
    RedirectFolderLink(mounted.string(), Target(4));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(mounted)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(mounted.string() + kKeptSuffix)));
    ::umount2(mounted.c_str(), MNT_DETACH);
}

}  // namespace
}  // namespace cv::scratch::testing

/*
 * Exercises the trace functions inside a settings fixture whose root() holds a scratch tree, with
 * root()/data acting as the user data folder. The link tests create small image files with Image,
 * call CreateImageLink, CleanImageLinks or IsInFalseDir, and inspect the links through the
 * filesystem. The history tests write a recently-used list and the Qt file-dialog settings, call
 * ClearFileHistory or ClearImageHistory, and read both back. Options are switched through the
 * settings setters, each of which is expected to return 0.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QSettings>
#include <QStringList>

#include <filesystem>
#include <string>

#include "volume/settings/settings_store.h"
#include "tests/support/settings_fixture.h"
#include "client/shell/shell_traces.h"

namespace cv::volume {
namespace {

namespace fs = std::filesystem;
using testing::SettingsTest;

class ShellTracesTest : public SettingsTest {
protected:
    // This is the folder that GetAppDataFolder is expected to produce beneath the fixture root.
    fs::path AppData() const { return root() / "data/Orvanta/Cryvane"; }
    // Writes a real file so that the later existence checks made by CleanImageLinks see the image.
    fs::path Image(const std::string& relative) {
        const fs::path path = root() / relative;
        WriteFile(path, "image");
        return path;
    }
    // Returns the raw link text. CreateImageLink stores the absolute normalized image path, so the
    // text equals the Image path when root() is already absolute and normal.
    std::string LinkTarget(const std::string& name) { return fs::read_symlink(AppData() / name).string(); }
};

TEST_F(ShellTracesTest, AppDataFolderIsCreatedPrivate) {
    EXPECT_EQ(GetAppDataFolder(), AppData().string() + "/");
    struct stat info {};
    ASSERT_EQ(::stat(AppData().c_str(), &info), 0);
    // Only the permission bits are compared, and they must be owner read, write and execute.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Names are tried in order. "a/disk.grd" gets "disk.lnk". "b/disk.grd" finds that name taken and
// gets "disk(2).lnk". "DISK.GRD" uses its own stem, giving "DISK.lnk". Number 1 never appears in a
// name.
TEST_F(ShellTracesTest, LinksAreNamedAfterTheImageAndNumberedFromTwo) {
    const fs::path first = Image("a/disk.grd");
    const fs::path second = Image("b/disk.grd");
    const fs::path third = Image("c/DISK.GRD");
    EXPECT_TRUE(CreateImageLink(first.string()));
    EXPECT_TRUE(CreateImageLink(second.string()));
    EXPECT_FALSE(CreateImageLink(first.string()));  // it has one already
    EXPECT_TRUE(CreateImageLink(third.string()));
    EXPECT_EQ(LinkTarget("disk.lnk"), first.string());
    EXPECT_EQ(LinkTarget("disk(2).lnk"), second.string());
    EXPECT_EQ(LinkTarget("DISK.lnk"), third.string());
    EXPECT_FALSE(fs::exists(AppData() / "disk(1).lnk"));
}

TEST_F(ShellTracesTest, NoLinksForOtherFilesDecoysOrWhenSwitchedOff) {
    // A ".txt" file is refused by the extension check before any folder is looked at.
    EXPECT_FALSE(CreateImageLink(Image("notes.txt").string()));
    ASSERT_EQ(SetFalseDir((root() / "decoys").string()), 0u);
    const fs::path decoy = Image("decoys/secret.grd");
    EXPECT_TRUE(IsInFalseDir(decoy.string()));
    // The file name is the same, but the folder differs, so this is not the decoy.
    EXPECT_FALSE(IsInFalseDir(Image("other/secret.grd").string()));
    EXPECT_FALSE(CreateImageLink(decoy.string()));
    ASSERT_EQ(SetDontCreateImageLinks(1), 0u);
    EXPECT_FALSE(CreateImageLink(Image("kept.grd").string()));
    EXPECT_FALSE(fs::exists(AppData() / "kept.lnk"));
}

// Covers three cases: "kept.lnk" survives because its image exists, "gone.lnk" goes because stat
// reports the target missing, and "plain.lnk" goes because it is a regular file. "notes.txt" is no
// link name and is never touched.
TEST_F(ShellTracesTest, CleaningDropsLinksToImagesThatAreGone) {
    const fs::path kept = Image("kept.grd");
    const fs::path gone = Image("gone.grd");
    ASSERT_TRUE(CreateImageLink(kept.string()));
    ASSERT_TRUE(CreateImageLink(gone.string()));
    fs::remove(gone);
    WriteFile(AppData() / "plain.lnk", "not a link");
    WriteFile(AppData() / "notes.txt", "mine");
    CleanImageLinks();
    EXPECT_TRUE(fs::is_symlink(AppData() / "kept.lnk"));
    // symlink_status examines the link itself, so this proves the link entry is removed, not
    // merely dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(AppData() / "gone.lnk")));
    EXPECT_FALSE(fs::exists(AppData() / "plain.lnk"));
    EXPECT_TRUE(fs::exists(AppData() / "notes.txt"));
}

// Builds one bookmark element of the recently-used list, with a file URL in its href.
std::string Bookmark(const std::string& path) {
    return "  <bookmark href=\"file://" + path +
           "\" added=\"2024-01-01T00:00:00Z\">\n"
           "    <info><metadata owner=\"http://freedesktop.org\"><mime:mime-type type=\"application/octet-stream\"/>"
           "</metadata></info>\n  </bookmark>\n";
}

// The desktop's list of recently used files holding the bookmarks.
std::string Xbel(const std::string& bookmarks) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
           "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
           "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n" +
           bookmarks + "</xbel>\n";
}

// Every entry with the extension goes, however many there are; the others
// stay as they were.
TEST_F(ShellTracesTest, HistoryLosesEveryEntryOfTheExtension) {
    std::string bookmarks;
    // Thirty entries alternate between odd i giving ".grd" and even i giving ".GRD", fifteen of
    // each, so the match without case and the handling of many entries are both exercised.
    for (int i = 0; i < 30; ++i) bookmarks += Bookmark("/home/u/disk" + std::to_string(i) + (i % 2 ? ".grd" : ".GRD"));
    // The percent-encoded "My%20Disk.grd" must also go, and "letter.odt" must stay.
    const std::string xbel = Xbel(bookmarks + Bookmark("/home/u/letter.odt") + Bookmark("/home/u/My%20Disk.grd"));
    const fs::path recent = root() / "data/recently-used.xbel";
    WriteFile(recent, xbel);
    {
        // The inner scope destroys this QSettings, which writes its values out before
        // ClearFileHistory reads them.
        QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
        QStringList history;
        for (int i = 0; i < 30; ++i) history << QStringLiteral("file:///home/u/folder%1.grd").arg(i);
        history << QStringLiteral("file:///home/u/docs");
        qt.setValue(QStringLiteral("FileDialog/history"), history);
        qt.setValue(QStringLiteral("FileDialog/lastVisited"), QStringLiteral("file:///home/u/x.grd"));
    }

    ClearFileHistory("grd");
    const std::string left = ReadFile(recent);
    EXPECT_EQ(left.find(".grd"), std::string::npos);
    EXPECT_EQ(left.find(".GRD"), std::string::npos);
    EXPECT_NE(left.find("letter.odt"), std::string::npos);
    QSettings qt(QSettings::UserScope, QStringLiteral("QtProject"));
    EXPECT_EQ(qt.value(QStringLiteral("FileDialog/history")).toStringList(),
              QStringList{QStringLiteral("file:///home/u/docs")});
    EXPECT_FALSE(qt.contains(QStringLiteral("FileDialog/lastVisited")));

    // The extension is accepted with a leading dot as well.
    ClearFileHistory(".odt");
    EXPECT_EQ(ReadFile(recent).find("letter.odt"), std::string::npos);
}

TEST_F(ShellTracesTest, AHistoryThatCannotBeReadIsLeftAsItIs) {
    const fs::path recent = root() / "data/recently-used.xbel";
    // The XML is truncated, so the list cannot be parsed and must come back byte for byte.
    WriteFile(recent, "<xbel><bookmark href=\"file:///a.grd\">");
    ClearFileHistory(".grd");
    EXPECT_EQ(ReadFile(recent), "<xbel><bookmark href=\"file:///a.grd\">");
}

TEST_F(ShellTracesTest, ImageHistoryIsClearedOnlyWhenAsked) {
    const fs::path recent = root() / "data/recently-used.xbel";
    const std::string xbel = Xbel(Bookmark("/k/a.kcp") + Bookmark("/b/h.bcp"));
    WriteFile(recent, xbel);
    // The option is still unset, so this call must change nothing.
    ClearImageHistory();
    EXPECT_EQ(ReadFile(recent), xbel);
    ASSERT_EQ(SetDontSaveBrowseHistory(1), 0u);
    ClearImageHistory();
    // "bookmark " with a trailing space matches only bookmark elements, not the "xmlns:bookmark="
    // attribute. Both the "kcp" and the "bcp" entries must therefore be gone.
    EXPECT_EQ(ReadFile(recent).find("bookmark "), std::string::npos);
}

}  // namespace
}  // namespace cv::volume

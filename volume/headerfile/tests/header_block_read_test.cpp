// Reading an image's header block settles a header rewrite that a crash cut
// off: which journals are applied, what each image start comes to, and what
// an opener that may not write reads.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/journal_place.h"
#include "tests/support/image_folder.h"

namespace cv::volume::testing {
namespace {

// The two blocks come from different seeds, so they differ.
constexpr size_t kBlock = 1024;
const Bytes kOld = RandomBytes(kBlock, 1);
const Bytes kNew = RandomBytes(kBlock, 2);

// The first `cut` bytes of the new block over the old one.
Bytes CutWrite(size_t cut) {
    // The new block's first cut bytes lie over the old block. For cut 512 the first half is new
    // and the second old; cut 0 gives kOld and cut 1024 gives kNew.
    Bytes bytes = kOld;
    std::copy(kNew.begin(), kNew.begin() + cut, bytes.begin());
    return bytes;
}

// The image is opened with the given access and shared for reading. The result is trimmed to the
// bytes the read reports, so a short image gives a short result.
Bytes ReadThrough(const std::filesystem::path& image, uint32_t access, size_t size = kBlock) {
    files::File file;
    EXPECT_EQ(files::File::Open(image, access, files::kShareRead, files::Disposition::kOpenExisting, file),
              win32::kSuccess);
    Bytes bytes(size);
    size_t done = 0;
    EXPECT_EQ(ReadImageHeaderBlock(file, bytes.data(), bytes.size(), &done), win32::kSuccess);
    bytes.resize(done);
    return bytes;
}

// imageStart is what MakeImage lays, read is what the opener gets, imageAfter and journalAfter are
// the state the folder is left in.
struct Row {
    const char* name;
    Bytes imageStart;
    std::function<void(const ImageFolder&)> lay;  // lays the journal (and whatever else the row needs)
    bool writer;                                  // the opener may write
    Bytes read;                                   // what the read gives
    Bytes imageAfter;                             // the image's start afterwards
    bool journalAfter;
};

// The journal records the old and new blocks under the name of the given writer, by default the
// current effective user, at the given mode.
void LayJournal(const ImageFolder& folder, mode_t mode = 0600, uid_t writer = ::geteuid()) {
    WriteWhole(folder.journal(writer), EncodeHeaderJournal(kOld, kNew), mode);
}

TEST(HeaderBlockRead, JournalsSettleTheImage) {
    const Bytes unrelated = RandomBytes(kBlock, 3);
    const Bytes half = CutWrite(kBlock / 2);
    Bytes damaged = EncodeHeaderJournal(kOld, kNew);
    // Flipping one bit at byte 40 damages the journal while keeping its length.
    damaged[40] ^= 1;
    // A journal of the right mode and owner settles the image. A cut write rolls back to kOld and
    // the journal goes, but only for a writer: a reader gets kOld while the image and journal
    // stay. A complete rewrite settles for either. Wrong mode, damage, truncation, links, folders
    // or an unrelated start leave everything as found, and an unfinished .new journal is dropped
    // without effect.
    const Row rows[] = {
        {"no journal", kOld, [](const ImageFolder&) {}, true, kOld, kOld, false},
        {"complete rewrite", kNew, [](const ImageFolder& f) { LayJournal(f); }, true, kNew, kNew, false},
        {"rewrite not begun", kOld, [](const ImageFolder& f) { LayJournal(f); }, true, kOld, kOld, false},
        {"settled for a reader too", kNew, [](const ImageFolder& f) { LayJournal(f); }, false, kNew, kNew, false},
        {"cut write, writer", half, [](const ImageFolder& f) { LayJournal(f); }, true, kOld, kOld, false},
        {"cut after one byte", CutWrite(1), [](const ImageFolder& f) { LayJournal(f); }, true, kOld, kOld, false},
        {"cut a byte short", CutWrite(kBlock - 1), [](const ImageFolder& f) { LayJournal(f); }, true, kOld, kOld,
         false},
        {"cut write, reader", half, [](const ImageFolder& f) { LayJournal(f); }, false, kOld, half, true},
        {"another image's journal", unrelated, [](const ImageFolder& f) { LayJournal(f); }, true, unrelated, unrelated,
         true},
        {"mode 0644", half, [](const ImageFolder& f) { LayJournal(f, 0644); }, true, half, half, true},
        {"mode 0400", half, [](const ImageFolder& f) { LayJournal(f, 0400); }, true, half, half, true},
        {"damaged", half, [&](const ImageFolder& f) { WriteWhole(f.journal(), damaged); }, true, half, half, true},
        {"truncated", half,
         [](const ImageFolder& f) {
             Bytes journal = EncodeHeaderJournal(kOld, kNew);
             journal.resize(journal.size() - 33);
             WriteWhole(f.journal(), journal);
         },
         true, half, half, true},
        {"garbage", half, [](const ImageFolder& f) { WriteWhole(f.journal(), RandomBytes(2 * kBlock + 48, 9)); }, true,
         half, half, true},
        {"symbolic link to a journal", half,
         [](const ImageFolder& f) {
             WriteWhole(f.folder() / "elsewhere", EncodeHeaderJournal(kOld, kNew));
             std::filesystem::create_symlink(f.folder() / "elsewhere", f.journal());
         },
         true, half, half, true},
        {"a folder in its place", half, [](const ImageFolder& f) { std::filesystem::create_directory(f.journal()); },
         true, half, half, true},
        {"unfinished journal", kOld,
         [](const ImageFolder& f) { WriteWhole(f.temporary(), EncodeHeaderJournal(kOld, kNew)); }, true, kOld, kOld,
         false},
    };
    // Each row gets a fresh folder, so no journal or image carries over.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(row.imageStart);
        row.lay(folder);
        EXPECT_EQ(ReadThrough(folder.image(), row.writer ? files::kRead | files::kWrite : files::kRead), row.read);
        EXPECT_EQ(folder.ImageStart(kBlock), row.imageAfter);
        // Every row leaves the data after the header block untouched, and no temporary journal
        // remains.
        EXPECT_TRUE(folder.DataIntact(kBlock));
        EXPECT_EQ(folder.HasJournal(), row.journalAfter);
        EXPECT_FALSE(folder.HasTemporary());
    }
}

// Whose journal counts: root's, the image owner's, or the opening user's,
// each under its writer's name and belonging to that writer; never another
// user's, whatever name it has. Changing owners needs root.
TEST(HeaderBlockRead, ForeignJournalsAreNotApplied) {
    // Giving files to other users needs chown, so the test is skipped without root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    const Bytes half = CutWrite(kBlock / 2);
    // A journal is applied only when its owner matches the writer in its name and that writer is
    // root or the image's owner. Root's journal under the owner's name is refused too.
    const struct {
        const char* name;
        uid_t imageOwner;
        uid_t namedWriter;
        uid_t journalOwner;
        bool applied;
    } rows[] = {
        {"root's journal", 4242, 0, 0, true},
        {"the image owner's", 4242, 4242, 4242, true},
        {"another user's", 0, 4343, 4343, false},
        {"another user's beside a user's image", 4242, 4343, 4343, false},
        {"another user's under the image owner's name", 4242, 4242, 4343, false},
        {"another user's under root's name", 4242, 0, 4343, false},
        {"root's under the image owner's name", 4242, 4242, 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(half);
        LayJournal(folder, 0600, row.namedWriter);
        ASSERT_EQ(::chown(folder.image().c_str(), row.imageOwner, row.imageOwner), 0);
        ASSERT_EQ(::chown(folder.journal(row.namedWriter).c_str(), row.journalOwner, row.journalOwner), 0);
        // An applied journal rolls the half-cut start back to kOld and is removed; one that is not
        // applied leaves the half-cut image and the journal.
        EXPECT_EQ(ReadThrough(folder.image(), files::kRead | files::kWrite), row.applied ? kOld : half);
        EXPECT_EQ(folder.HasJournal(), !row.applied);
    }
}

// The writer is a decimal uid with no leading zero or sign, up to 4294967295; one more overflows
// and is refused. A tag of exactly 16 lowercase hex digits follows, and a trailing .new marks a
// temporary journal. The prefix must be the exact image name, so disk.img2 and other.img fail.
TEST(HeaderBlockRead, JournalNamesGiveTheirWriter) {
    const struct {
        const char* entry;
        std::optional<uid_t> writer;
        bool temporary;
    } rows[] = {
        {"disk.img.cvjournal.0.0123456789abcdef", 0, false},
        {"disk.img.cvjournal.4242.0123456789abcdef.new", 4242, true},
        {"disk.img.cvjournal.4294967295.ffffffffffffffff", 4294967295u, false},
        {"disk.img.cvjournal.4294967296.ffffffffffffffff", std::nullopt, false},
        {"disk.img.cvjournal.04242.0123456789abcdef", std::nullopt, false},
        {"disk.img.cvjournal.+4242.0123456789abcdef", std::nullopt, false},
        {"disk.img.cvjournal..0123456789abcdef", std::nullopt, false},
        {"disk.img.cvjournal.4242.0123456789ABCDEF", std::nullopt, false},
        {"disk.img.cvjournal.4242.0123456789abcde", std::nullopt, false},
        {"disk.img.cvjournal.4242", std::nullopt, false},
        {"disk.img.cvjournal", std::nullopt, false},
        {"disk.img2.cvjournal.0.0123456789abcdef", std::nullopt, false},
        {"other.img.cvjournal.0.0123456789abcdef", std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.entry);
        const auto name = detail::ParseJournalName("disk.img", row.entry);
        ASSERT_EQ(name.has_value(), row.writer.has_value());
        if (!name) continue;
        EXPECT_EQ(name->writer, *row.writer);
        EXPECT_EQ(name->temporary, row.temporary);
        // The parsed name keeps the whole entry as given.
        EXPECT_EQ(name->name, row.entry);
    }
}

// A reader asks for more than the block: the old block comes first, the rest
// as the image holds it.
TEST(HeaderBlockRead, ALongerReadOfACutImageKeepsTheDataArea) {
    ImageFolder folder;
    // A 300-byte cut with a journal, read without write access, is answered from the journal and
    // not repaired.
    folder.MakeImage(CutWrite(300));
    LayJournal(folder);
    // Asking 100 bytes past the image's end returns just the image's length: block plus data area.
    const Bytes read = ReadThrough(folder.image(), files::kRead, kBlock + ImageFolder::kDataSize + 100);
    ASSERT_EQ(read.size(), kBlock + ImageFolder::kDataSize);
    EXPECT_EQ(Bytes(read.begin(), read.begin() + kBlock), kOld);
    const Bytes whole = ReadWhole(folder.image());
    // Only the first kBlock bytes are replaced by the old block; everything after comes from the
    // image as stored.
    EXPECT_EQ(Bytes(read.begin() + kBlock, read.end()), Bytes(whole.begin() + kBlock, whole.end()));
    EXPECT_TRUE(folder.HasJournal());
}

TEST(HeaderBlockRead, ClassifiesImageStarts) {
    const Bytes journal = EncodeHeaderJournal(kOld, kNew);
    const auto view = *ParseHeaderJournal(journal);
    using detail::ImageStart;
    EXPECT_EQ(detail::ClassifyImageStart(kNew, view), ImageStart::kNewBlock);
    EXPECT_EQ(detail::ClassifyImageStart(kOld, view), ImageStart::kOldBlock);
    EXPECT_EQ(detail::ClassifyImageStart(CutWrite(65), view), ImageStart::kCutWrite);
    // One byte short of a block is unrelated even though every byte matches kOld.
    EXPECT_EQ(detail::ClassifyImageStart(Bytes(kOld.begin(), kOld.end() - 1), view), ImageStart::kUnrelated);
    Bytes stray = CutWrite(65);
    // Picks the smallest byte value equal to neither block's last byte; if kOld ends in 0 and kNew
    // in 1, it becomes 2. At most two values are excluded, so the loop ends.
    uint8_t neither = 0;
    while (neither == kOld[kBlock - 1] || neither == kNew[kBlock - 1]) ++neither;
    // Changing the last byte breaks the new-prefix-then-old-suffix pattern, so the start counts as
    // unrelated.
    stray[kBlock - 1] = neither;
    EXPECT_EQ(detail::ClassifyImageStart(stray, view), ImageStart::kUnrelated);
}

}  // namespace
}  // namespace cv::volume::testing

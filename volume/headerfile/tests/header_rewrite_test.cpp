// The header writer: a crash at any point of a rewrite, played by a child
// process that ends itself there, leaves an image whose header block reads
// as the old block or the new one, the new one only when all of it had
// reached the image; and every refusal leaves the image as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/headerfile/header_write_steps.h"
#include "tests/support/image_folder.h"
#include "tests/support/rewrite_cut.h"

namespace cv::volume::testing {
namespace {

// The image's header block is 1024 bytes. Old and new come from different seeds, so a block made
// of parts of both matches neither.
constexpr size_t kBlock = 1024;
const Bytes kOld = RandomBytes(kBlock, 11);
const Bytes kNew = RandomBytes(kBlock, 12);

// Reads the block as the header reader reports it. Only its status and bytes are checked, not the
// `done` count.
Bytes ReadSettled(const std::filesystem::path& image) {
    files::File file;
    EXPECT_EQ(files::File::Open(image, files::kRead | files::kWrite, files::kShareNone,
                                files::Disposition::kOpenExisting, file),
              win32::kSuccess);
    Bytes bytes(kBlock);
    size_t done = 0;
    EXPECT_EQ(ReadImageHeaderBlock(file, bytes.data(), bytes.size(), &done), win32::kSuccess);
    return bytes;
}

TEST(HeaderRewrite, ACrashAnywhereLeavesTheOldBlockOrTheNewOne) {
    // Each cut names a point where the child process ends itself during the rewrite, and whether
    // the new block must be in place after it. Each cut gets a fresh folder.
    for (const RewriteCut& cut : RewriteCuts(kBlock)) {
        SCOPED_TRACE(cut.name);
        ImageFolder folder;
        folder.MakeImage(kOld);
        // kCutExit shows the child really stopped at the cut, rather than finishing or failing on
        // its own.
        ASSERT_EQ(RewriteInChild(folder.image(), kNew, cut), kCutExit);
        // Both the reader's view and the raw bytes at the start of the image must hold one whole
        // block, the same one.
        EXPECT_EQ(ReadSettled(folder.image()), cut.newBlockExpected ? kNew : kOld);
        EXPECT_EQ(folder.ImageStart(kBlock), cut.newBlockExpected ? kNew : kOld);
        // The bytes past the header block must be untouched at every cut.
        EXPECT_TRUE(folder.DataIntact(kBlock));
        EXPECT_FALSE(folder.HasJournal());
        EXPECT_FALSE(folder.HasTemporary());
    }
}

TEST(HeaderRewrite, ACompleteRewriteLeavesNoJournalAndA0600OneWhileItRuns) {
    ImageFolder folder;
    folder.MakeImage(kOld);
    // A umask of 0 makes the mode of the journal file come from the writer alone, not from a mask.
    const mode_t previous = ::umask(0);
    // The seam callback captures nothing, so it reaches the folder and stores the mode through
    // these statics.
    static mode_t journalMode = 0;
    static const ImageFolder* observed = nullptr;
    observed = &folder;
    HeaderWriteSeam::Set([](HeaderWriteStep step) {
        struct stat info {};
        const auto journals = observed->Journals();
        // The mode is taken only at the kJournalDurable step and only when exactly one journal
        // exists. The 07777 mask drops the file-type bits, so an exact 0600 rules out setuid,
        // setgid and sticky bits too.
        if (step == HeaderWriteStep::kJournalDurable && journals.size() == 1 &&
            ::stat(journals[0].c_str(), &info) == 0) {
            journalMode = info.st_mode & 07777;
        }
    });
    files::File file;
    ASSERT_EQ(files::File::Open(folder.image(), files::kRead | files::kWrite, files::kShareNone,
                                files::Disposition::kOpenExisting, file),
              win32::kSuccess);
    EXPECT_EQ(RewriteImageHeaderBlock(file, kNew), win32::kSuccess);
    // Clearing the seam before the checks means later tests run without the callback.
    HeaderWriteSeam::Set(nullptr);
    ::umask(previous);
    EXPECT_EQ(journalMode, 0600u);
    EXPECT_EQ(folder.ImageStart(kBlock), kNew);
    EXPECT_TRUE(folder.DataIntact(kBlock));
    EXPECT_FALSE(folder.HasJournal());
}

TEST(HeaderRewrite, RefusalsLeaveTheImageAsItWas) {
    const Bytes unrelatedJournal = EncodeHeaderJournal(RandomBytes(kBlock, 5), RandomBytes(kBlock, 6));
    const struct {
        const char* name;
        Bytes block;
        uint32_t access;
        std::function<void(const ImageFolder&)> lay;
        // A check over the block read back after writing. The last row's check always fails,
        // giving kCrc, yet the image must still match its earlier bytes.
        HeaderBlockCheck check;
        uint32_t error;
    } rows[] = {
        {"empty block", {}, files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 100 bytes", Bytes(100), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 1000 bytes", Bytes(1000), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 16 KiB", Bytes(16384), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"opened for reading", kNew, files::kRead, nullptr, {}, win32::kAccessDenied},
        {"image shorter than the block",
         kNew,
         files::kRead | files::kWrite,
         [](const ImageFolder& f) { std::filesystem::resize_file(f.image(), kBlock - 1); },
         {},
         win32::kHandleEof},
        {"another image's journal beside it",
         kNew,
         files::kRead | files::kWrite,
         [&](const ImageFolder& f) { WriteWhole(f.journal(), unrelatedJournal); },
         {},
         win32::kAlreadyExists},
        {"the block read back fails its check", kNew, files::kRead | files::kWrite, nullptr,
         [](std::span<const uint8_t>) { return false; }, win32::kCrc},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(kOld);
        // The planted entry is laid before the snapshots, so it counts as part of what must stay
        // unchanged.
        if (row.lay) row.lay(folder);
        // The image and the journal path are both compared byte for byte after the refusal.
        const Bytes before = ReadWhole(folder.image());
        const Bytes journalBefore = ReadWhole(folder.journal());
        files::File file;
        ASSERT_EQ(
            files::File::Open(folder.image(), row.access, files::kShareNone, files::Disposition::kOpenExisting, file),
            win32::kSuccess);
        EXPECT_EQ(RewriteImageHeaderBlock(file, row.block, row.check), row.error);
        EXPECT_EQ(ReadWhole(folder.image()), before);
        EXPECT_EQ(ReadWhole(folder.journal()), journalBefore);
    }
}

// A planted entry's contents: a file's bytes, a link's target.
Bytes Planted(const std::filesystem::path& entry) {
    // A link is compared by its target text, not followed: in the link row it points at the image
    // itself, whose bytes the rewrite changes.
    if (!std::filesystem::is_symlink(entry)) return ReadWhole(entry);
    const std::string target = std::filesystem::read_symlink(entry).string();
    return Bytes(target.begin(), target.end());
}

// In a folder every user may write (sticky, as /tmp), another user puts
// files under the writer's journal names first: the writer's rewrite goes on
// all the same and leaves them alone. The writer runs as a user of its own,
// in a child, since only root may hand out files.
TEST(HeaderRewrite, AnotherUsersEntriesBesideTheImageDoNotStopTheWriter) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    // Two user ids that only need to differ from each other and from root.
    constexpr uid_t kWriter = 4242, kOther = 4343;
    const Bytes planted = EncodeHeaderJournal(RandomBytes(kBlock, 5), RandomBytes(kBlock, 6));
    const struct {
        const char* name;
        mode_t folderMode;
        std::function<void(const ImageFolder&)> plant;
        uint32_t error;
    } rows[] = {
        {"another user's journal under the writer's name", 01777,
         [&](const ImageFolder& f) { WriteWhole(f.journal(kWriter), planted); }, win32::kSuccess},
        {"another user's cut-write journal of this image under the writer's name", 01777,
         [&](const ImageFolder& f) { WriteWhole(f.journal(kWriter), EncodeHeaderJournal(kNew, kOld)); },
         win32::kSuccess},
        {"another user's link under the writer's name", 01777,
         [](const ImageFolder& f) { std::filesystem::create_symlink(f.image(), f.journal(kWriter)); }, win32::kSuccess},
        {"another user's temporary journal", 01777,
         [&](const ImageFolder& f) { WriteWhole(f.temporary(kWriter), planted); }, win32::kSuccess},
        {"another user's journal under root's name", 01777,
         [&](const ImageFolder& f) { WriteWhole(f.journal(0), planted); }, win32::kSuccess},
        {"a folder the writer may not write", 0755, [](const ImageFolder&) {}, win32::kAccessDenied},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(kOld);
        // The image is handed to the writer's user, so the child can open it after dropping root.
        ASSERT_EQ(::chown(folder.image().c_str(), kWriter, kWriter), 0);
        // 01777 is writable by all with the sticky bit, as /tmp is; in the 0755 row the writer
        // cannot create entries, which gives kAccessDenied.
        ASSERT_EQ(::chmod(folder.folder().c_str(), row.folderMode), 0);
        row.plant(folder);
        std::vector<std::pair<std::filesystem::path, Bytes>> plantedEntries;
        for (const bool temporary : {false, true}) {
            for (const auto& entry : folder.Journals(temporary)) {
                // lchown changes the entry itself, not a link's target, which is the image the
                // writer must keep owning.
                ASSERT_EQ(::lchown(entry.c_str(), kOther, kOther), 0);
                // The contents are recorded after the change of owner, so the check after the
                // rewrite compares like with like.
                plantedEntries.emplace_back(entry, Planted(entry));
            }
        }
        const pid_t child = ::fork();
        if (child == 0) {
            // The group is set before the user, because once the user is no longer root the group
            // can no longer be changed. Exit codes 100 and 101 mark failures that are not the
            // rewrite's own.
            if (::setgid(kWriter) != 0 || ::setuid(kWriter) != 0) ::_exit(100);
            files::File file;
            if (files::File::Open(folder.image(), files::kRead | files::kWrite, files::kShareNone,
                                  files::Disposition::kOpenExisting, file) != win32::kSuccess) {
                ::_exit(101);
            }
            ::_exit(int(RewriteImageHeaderBlock(file, kNew)));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(uint32_t(WEXITSTATUS(status)), row.error);
        // The new block is expected only when the rewrite reported success; otherwise the old one
        // must still be there.
        EXPECT_EQ(folder.ImageStart(kBlock), row.error == win32::kSuccess ? kNew : kOld);
        EXPECT_TRUE(folder.DataIntact(kBlock));
        // What the other user put there stays as it was, and nothing else is left.
        size_t entries = 0;
        // The count of journal and temporary entries must equal the planted ones, so the writer
        // left none of its own behind.
        for (const bool temporary : {false, true}) entries += folder.Journals(temporary).size();
        EXPECT_EQ(entries, plantedEntries.size());
        for (const auto& [entry, bytes] : plantedEntries) EXPECT_EQ(Planted(entry), bytes) << entry;
    }
}

}  // namespace
}  // namespace cv::volume::testing

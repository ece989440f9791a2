// The header writer: a crash at any point of a rewrite, played by a child
// process that ends itself there, leaves an image whose header block reads
// as the old block or the new one, the new one only when all of it had
// reached the image; and every refusal leaves the image as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/headerfile/header_block_read.h"
#include "volume/headerfile/header_block_write.h"
#include "volume/headerfile/header_write_steps.h"
#include "volume/headerfile/tests/image_folder.h"
#include "volume/headerfile/tests/rewrite_cut.h"

namespace cv::volume::testing {
namespace {

constexpr size_t kBlock = 1024;
const Bytes kOld = RandomBytes(kBlock, 11);
const Bytes kNew = RandomBytes(kBlock, 12);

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
    for (const RewriteCut& cut : RewriteCuts(kBlock)) {
        SCOPED_TRACE(cut.name);
        ImageFolder folder;
        folder.MakeImage(kOld);
        ASSERT_EQ(RewriteInChild(folder.image(), kNew, cut), kCutExit);
        EXPECT_EQ(ReadSettled(folder.image()), cut.newBlockExpected ? kNew : kOld);
        EXPECT_EQ(folder.ImageStart(kBlock), cut.newBlockExpected ? kNew : kOld);
        EXPECT_TRUE(folder.DataIntact(kBlock));
        EXPECT_FALSE(folder.HasJournal());
        EXPECT_FALSE(std::filesystem::exists(folder.temporary()));
    }
}

TEST(HeaderRewrite, ACompleteRewriteLeavesNoJournalAndA0600OneWhileItRuns) {
    ImageFolder folder;
    folder.MakeImage(kOld);
    const mode_t previous = ::umask(0);
    static mode_t journalMode = 0;
    static std::filesystem::path journalPath;
    journalPath = folder.journal();
    SetHeaderWriteObserver([](HeaderWriteStep step) {
        struct stat info {};
        if (step == HeaderWriteStep::kJournalDurable && ::stat(journalPath.c_str(), &info) == 0) {
            journalMode = info.st_mode & 07777;
        }
    });
    files::File file;
    ASSERT_EQ(files::File::Open(folder.image(), files::kRead | files::kWrite, files::kShareNone,
                                files::Disposition::kOpenExisting, file),
              win32::kSuccess);
    EXPECT_EQ(RewriteImageHeaderBlock(file, kNew), win32::kSuccess);
    SetHeaderWriteObserver(nullptr);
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
        HeaderBlockCheck check;
        uint32_t error;
    } rows[] = {
        {"empty block", {}, files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 100 bytes", Bytes(100), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 1000 bytes", Bytes(1000), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"block of 16 KiB", Bytes(16384), files::kRead | files::kWrite, nullptr, {}, win32::kInvalidParameter},
        {"opened for reading", kNew, files::kRead, nullptr, {}, win32::kAccessDenied},
        {"image shorter than the block", kNew, files::kRead | files::kWrite,
         [](const ImageFolder& f) { std::filesystem::resize_file(f.image(), kBlock - 1); }, {}, win32::kHandleEof},
        {"another image's journal beside it", kNew, files::kRead | files::kWrite,
         [&](const ImageFolder& f) { WriteWhole(f.journal(), unrelatedJournal); }, {}, win32::kAlreadyExists},
        {"no room for the journal", kNew, files::kRead | files::kWrite,
         [](const ImageFolder& f) { std::filesystem::create_directory(f.temporary()); }, {}, win32::kGenFailure},
        {"the block read back fails its check", kNew, files::kRead | files::kWrite, nullptr,
         [](std::span<const uint8_t>) { return false; }, win32::kCrc},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ImageFolder folder;
        folder.MakeImage(kOld);
        if (row.lay) row.lay(folder);
        const Bytes before = ReadWhole(folder.image());
        const Bytes journalBefore = ReadWhole(folder.journal());
        files::File file;
        ASSERT_EQ(files::File::Open(folder.image(), row.access, files::kShareNone, files::Disposition::kOpenExisting,
                                    file),
                  win32::kSuccess);
        EXPECT_EQ(RewriteImageHeaderBlock(file, row.block, row.check), row.error);
        EXPECT_EQ(ReadWhole(folder.image()), before);
        EXPECT_EQ(ReadWhole(folder.journal()), journalBefore);
    }
}

}  // namespace
}  // namespace cv::volume::testing

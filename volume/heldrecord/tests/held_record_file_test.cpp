// The record file beside a large image: its layout, what is refused as no
// record, the runs of written units read back across its holes, forgetting,
// which file beside an image is trusted, and what an image lost against its
// records.
#include "volume/heldrecord/held_record_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "tests/support/byte_files.h"
#include "tests/support/scoped_state_root.h"
#include "volume/heldrecord/image_loss.h"

namespace cv::volume {
namespace {

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// Each test makes its files under a fresh state root, so names such as "a.img.held" are reused
// freely.
class HeldRecordFile : public ::testing::Test {
protected:
    std::filesystem::path Path(const char* name) const { return root_.path() / name; }

    UniqueFd Make(const char* name, uint64_t size = 0) {
        UniqueFd fd(::open(Path(name).c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.valid());
        // Truncating to `size` gives a file with no data blocks, which is sparse where the file
        // system allows it.
        EXPECT_EQ(::ftruncate(fd.get(), off_t(size)), 0);
        return fd;
    }

    // Writes the units' bits (one byte each) into the record file.
    static void SetUnits(int fd, const HeldRecordHead& head, std::initializer_list<uint64_t> units) {
        // Writing the head first sets the file's length, so the bits read back below are zero
        // until set.
        ASSERT_TRUE(WriteHeldRecordHead(fd, head));
        for (const uint64_t unit : units) {
            uint8_t bits = 0;
            ASSERT_EQ(::pread(fd, &bits, 1, off_t(kHeldRecordFileHead + unit / 8)), 1);
            bits |= uint8_t(1u << (unit % 8));
            // The offset is into the bit array, not the file; kHeldRecordFileHead is added only
            // for the raw pread above.
            ASSERT_TRUE(WriteHeldRecordBits(fd, unit / 8, {&bits, 1}));
        }
    }

    static Runs RunsOf(int fd, const HeldRecordHead& head, uint64_t first, uint64_t last) {
        Runs runs;
        EXPECT_TRUE(VisitWrittenUnits(fd, head, first, last, [&](uint64_t a, uint64_t b) { runs.push_back({a, b}); }));
        return runs;
    }

    test::ScopedStateRoot root_;
};

TEST_F(HeldRecordFile, TheLayoutIsFixedAndRunsReadBackAcrossItsHoles) {
    // 1 GiB in 4 KiB units: 32 KiB of bits, most of it a hole.
    const HeldRecordHead head{uint64_t{1} << 30, 12};
    UniqueFd fd = Make("a.img.held");
    SetUnits(fd.get(), head, {0, 1, 2, 7, 8, 100000, 262143});
    const std::vector<uint8_t> bytes = test::ReadWhole(Path("a.img.held"));
    ASSERT_EQ(bytes.size(), 16u + 32768u);
    const std::vector<uint8_t> fixed(bytes.begin(), bytes.begin() + 16);
    // Magic, then shift 12 at byte 4, then heldSize 1 << 30 = 0x40000000 little-endian, which puts
    // 0x40 at byte 11.
    EXPECT_EQ(fixed, (std::vector<uint8_t>{'C', 'V', 'H', 'R', 12, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0}));
    // Units 0, 1, 2 and 7 are bits 0, 1, 2 and 7 of the first bit byte; unit 8 is bit 0 of the
    // next.
    EXPECT_EQ(bytes[16], 0b10000111);
    EXPECT_EQ(bytes[17], 0b00000001);

    HeldRecordHead back;
    ASSERT_EQ(ReadHeldRecordHead(fd.get(), back), RecordRead::kFound);
    EXPECT_EQ(back.heldSize, head.heldSize);
    EXPECT_EQ(back.unitShift, 12u);
    struct Case {
        uint64_t first, last;
        Runs runs;
    };
    for (const Case& c :
         {Case{0, 262144, {{0, 3}, {7, 9}, {100000, 100001}, {262143, 262144}}}, Case{1, 8, {{1, 3}, {7, 8}}},
          Case{9, 100000, {}}, Case{100000, UINT64_MAX, {{100000, 100001}, {262143, 262144}}}}) {
        EXPECT_EQ(RunsOf(fd.get(), back, c.first, c.last), c.runs) << c.first << ".." << c.last;
    }
}

TEST_F(HeldRecordFile, AnythingElseIsNoRecord) {
    // 10 units of 4 KiB need 2 bytes of bits, so a good file is 18 bytes long.
    const HeldRecordHead head{10 * 4096, 12};
    struct Case {
        const char* what;
        size_t at;  // the byte changed (the length, when `length`)
        uint8_t value;
        bool length;
        RecordRead read;
    };
    for (const Case& c :
         {Case{"empty: made, never written", 0, 0, true, RecordRead::kNone},
          Case{"short", 15, 0, true, RecordRead::kMalformed}, Case{"bits cut", 17, 0, true, RecordRead::kMalformed},
          Case{"trailing bytes", 19, 0, true, RecordRead::kMalformed},
          Case{"another magic", 0, 'X', false, RecordRead::kMalformed},
          Case{"a unit under 512 bytes", 4, 8, false, RecordRead::kMalformed},
          Case{"a unit past 2^62", 4, 63, false, RecordRead::kMalformed},
          Case{"more units than bits", 10, 1, false, RecordRead::kMalformed},
          Case{"more units than any image", 14, 1, false, RecordRead::kMalformed}}) {
        UniqueFd fd = Make("a.img.held");
        ASSERT_TRUE(WriteHeldRecordHead(fd.get(), head));
        if (c.length) {
            ASSERT_EQ(::ftruncate(fd.get(), off_t(c.at)), 0);
        } else {
            ASSERT_EQ(::pwrite(fd.get(), &c.value, 1, off_t(c.at)), 1);
        }
        HeldRecordHead back;
        EXPECT_EQ(ReadHeldRecordHead(fd.get(), back), c.read) << c.what;
    }
}

TEST_F(HeldRecordFile, ForgettingARangeClearsEveryUnitItMeets) {
    const HeldRecordHead head{64 * 4096, 12};
    UniqueFd fd = Make("a.img.held");
    SetUnits(fd.get(), head, {0, 1, 2, 3, 9, 10, 63});
    // Byte 4097 lies in unit 1, so a range that only touches a unit still clears it; 3 * 4096 is
    // exclusive, so unit 3 stays.
    ASSERT_TRUE(ForgetInHeldRecordFile(fd.get(), head, 4096 + 1, 3 * 4096));  // units 1 and 2
    // An end of UINT64_MAX is clipped to the record's units.
    ASSERT_TRUE(ForgetInHeldRecordFile(fd.get(), head, 63 * 4096, UINT64_MAX));
    ASSERT_TRUE(ForgetInHeldRecordFile(fd.get(), head, 9 * 4096, 9 * 4096));  // empty
    // Units 0, 3, 9 and 10 remain, and 9 and 10 merge into one run.
    EXPECT_EQ(RunsOf(fd.get(), head, 0, 64), (Runs{{0, 1}, {3, 4}, {9, 11}}));
}

// Only a regular file of root or the image's owner at the name is opened;
// a link, a folder or a FIFO there is neither used nor replaced.
TEST_F(HeldRecordFile, OnlyARegularFileOfTheImagesOwnersIsOpened) {
    UniqueFd image = Make("a.img", 4096);
    enum class Planted { kNothing, kLink, kFolder, kFifo, kForeignFile };
    struct Case {
        const char* what;
        Planted planted;
        uint32_t opened;
    };
    for (const Case& c : {Case{"nothing", Planted::kNothing, 0}, Case{"a link to a file", Planted::kLink, 5},
                          Case{"a folder", Planted::kFolder, 5}, Case{"a FIFO", Planted::kFifo, 5},
                          Case{"another user's file", Planted::kForeignFile, 5}}) {
        const std::filesystem::path at = Path("a.img.held");
        std::filesystem::remove_all(at);
        { std::ofstream(Path("target")) << 'x'; }
        switch (c.planted) {
            case Planted::kNothing: break;
            case Planted::kLink: std::filesystem::create_symlink(Path("target"), at); break;
            case Planted::kFolder: std::filesystem::create_directory(at); break;
            case Planted::kFifo: ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); break;
            case Planted::kForeignFile:
                // A chown to another user needs root, so that case is skipped otherwise.
                if (::geteuid() != 0) continue;  // making another user's file needs root
                { std::ofstream(at) << 'y'; }
                ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
                break;
        }
        UniqueFd file;
        // The call asks to create, so only the empty name leads to a new file.
        EXPECT_EQ(OpenHeldRecordFile(image.get(), true, true, file), c.opened) << c.what;
        EXPECT_EQ(file.valid(), c.opened == 0) << c.what;
        if (c.planted == Planted::kNothing) {
            EXPECT_EQ(OpenHeldRecordFile(image.get(), false, false, file), 0u) << "the one made opens again";
        }
        // The target still holding 'x' shows the link was neither followed for writing nor
        // truncated.
        EXPECT_EQ(test::ReadWhole(Path("target")), std::vector<uint8_t>{'x'}) << c.what;
    }
}

TEST_F(HeldRecordFile, ANewImageOverAnOldFileForgetsItsRecords) {
    UniqueFd image = Make("a.img", 1 << 20);
    // 1 MiB in 4 KiB units is 256 units, 32 bytes of bits, all set.
    HeldRecord attribute{1 << 20, 12, std::vector<uint8_t>(32, 0xFF)};
    if (!WriteHeldRecord(image.get(), attribute)) GTEST_SKIP() << "no extended attributes here";
    UniqueFd file;
    ASSERT_EQ(OpenHeldRecordFile(image.get(), true, true, file), 0u);
    SetUnits(file.get(), {1 << 20, 12}, {5});
    ASSERT_TRUE(ForgetHeldRecords(image.get()));
    HeldRecords records = ReadHeldRecords(image.get(), file.get());
    EXPECT_FALSE(records.attribute);
    // Both records read as absent: the attribute is gone, and the emptied record file reads as
    // kNone.
    EXPECT_FALSE(records.fileHead);
}

// An image of 64 units of 4 KiB: units 8-15 written whole, unit 20 partly
// (the record file's), the rest never.
TEST_F(HeldRecordFile, WhatAnImageLostIsWhatItsRecordsNameInItsHolesAndPastItsEnd) {
    constexpr uint64_t kSize = 64 * 4096;
    struct Case {
        const char* what;
        uint64_t punch, punchLength;  // a hole punched (length 0: none)
        uint64_t cutTo;               // the file's size afterwards
        uint64_t bytes, first, pastEnd;
    };
    for (const Case& c : {Case{"nothing", 0, 0, kSize, 0, 0, 0},
                          Case{"a hole where nothing was written", 30 * 4096, 8192, kSize, 0, 0, 0},
                          Case{"a hole in a unit written whole", 9 * 4096, 4096, kSize, 4096, 9 * 4096, 0},
                          Case{"a hole in a unit written partly", 20 * 4096, 4096, kSize, 4096, 20 * 4096, 0},
                          Case{"cut in the written units", 0, 0, 12 * 4096, 5 * 4096, 12 * 4096, 5 * 4096},
                          Case{"cut past them", 0, 0, 40 * 4096, 0, 0, 0}}) {
        std::filesystem::remove(Path("a.img"));
        UniqueFd image = Make("a.img");
        const std::vector<uint8_t> data(kSize, 0x5A);
        // Writing every byte makes the image fully allocated before any hole is punched.
        ASSERT_EQ(::pwrite(image.get(), data.data(), data.size(), 0), ssize_t(kSize));
        UniqueFd file = Make("a.img.held");
        SetUnits(file.get(), {kSize, 12}, {8, 9, 10, 11, 12, 13, 14, 15, 20});
        // KEEP_SIZE leaves the size at kSize, so only the hole is lost; a file system without hole
        // punching skips the test.
        if (c.punchLength != 0 && ::fallocate(image.get(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(c.punch),
                                              off_t(c.punchLength)) != 0) {
            GTEST_SKIP() << "no holes here";
        }
        // For the punch cases the size is already kSize, so this truncation changes nothing.
        ASSERT_EQ(::ftruncate(image.get(), off_t(c.cutTo)), 0);
        ImageLoss loss;
        ASSERT_TRUE(FindImageLoss(image.get(), ReadHeldRecords(image.get(), file.get()), loss)) << c.what;
        EXPECT_EQ(loss.bytes, c.bytes) << c.what;
        if (c.bytes != 0) {
            EXPECT_EQ(loss.first, c.first) << c.what;
        }
        EXPECT_EQ(loss.pastEnd, c.pastEnd) << c.what;
    }
}

}  // namespace
}  // namespace cv::volume

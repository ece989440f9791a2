// What the re-encryption dialogs show: the percent (images of 0 to 1024
// bytes included), the time left, the status of an image, and the algorithm
// behind a choice list's entry.
#include <gtest/gtest.h>

#include "platform/files/share_file.h"
#include "volume/recrypt/recrypt_progress.h"
#include "tests/support/recrypt_fixture.h"

namespace cv::volume::testing {
namespace {

TEST(RecryptProgressTest, PercentOfImagesOfEverySize) {
    struct Case {
        uint64_t count;
        uint64_t bytes;
        int percent;
    } const cases[] = {
        {0, 0, 0},
        {5, 0, 0},
        {5, 511, 0},
        {5, 512, 0},
        {5, 1023, 0},
        {1, 1024, 100},
        {0, 1024, 0},
        {1, 1536, 50},
        {4095, 4096 * 512, 100},
        {2048, 4096 * 512, 50},
        {9, 1024, 100},  // a count past the image is shown as done, never above
        {0xFFFFFFFF, (uint64_t(1) << 32) * 512, 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecryptPercent(c.count, c.bytes), c.percent) << c.count << " of " << c.bytes << " bytes";
    }
}

TEST(RecryptProgressTest, TimeLeftMultipliesBeforeItDivides) {
    struct Case {
        uint64_t elapsed, done, left, remaining;
    } const cases[] = {
        {10000, 0, 100, 0},                                     // nothing done yet
        {10000, 100, 0, 0},                                     // nothing left
        {10000, 300, 100, 3333},                                // past half: no longer 00:00:00
        {10000, 100, 300, 30000},                               //
        {uint64_t(1) << 40, 1, uint64_t(1) << 32, UINT64_MAX},  // clamped, no overflow
        {3600000, uint32_t(1) << 31, (uint32_t(1) << 31) - 1, 3599999},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecryptRemainingMs(c.elapsed, c.done, c.left), c.remaining)
            << c.elapsed << " ms for " << c.done << ", " << c.left << " left";
    }
}

TEST(RecryptProgressTest, StatusOfAnImage) {
    RecryptFolder folder;
    RecryptStatus status = ReadRecryptStatus(folder.image().string());
    EXPECT_TRUE(status.opened);
    EXPECT_FALSE(status.continuing);
    // A state file at a third of the way.
    const uint64_t units = std::filesystem::file_size(folder.image()) / 512;
    WriteAt(folder.state(), EncodeRecryptState(uint32_t((units - 1) / 3), folder.block()), 0, true);
    status = ReadRecryptStatus(folder.image().string());
    EXPECT_TRUE(status.continuing);
    EXPECT_EQ(status.percent, 33);
    // Mounted (open elsewhere): no status at all.
    files::File mounted;
    ASSERT_EQ(
        files::File::Open(folder.image(), files::kRead, files::kShareRead, files::Disposition::kOpenExisting, mounted),
        0u);
    status = ReadRecryptStatus(folder.image().string());
    EXPECT_FALSE(status.opened);
    EXPECT_FALSE(status.continuing);
    mounted.Close();
    EXPECT_FALSE(ReadRecryptStatus("").opened);
    EXPECT_FALSE(ReadRecryptStatus((folder.folder() / "missing.img").string()).opened);
    // Images of 512 to 1023 bytes with a state file: no division by zero.
    for (const off_t size : {0, 511, 512, 1023, 1024}) {
        ASSERT_EQ(::truncate(folder.image().c_str(), size), 0);
        status = ReadRecryptStatus(folder.image().string());
        EXPECT_TRUE(status.continuing) << size;
        EXPECT_EQ(status.percent, size < 1024 ? 0 : 100) << size;
    }
}

TEST(RecryptProgressTest, ChoiceIndicesMapThroughTheVisibleEntries) {
    AlgoList list(4);
    const uint32_t keySizes[] = {8, 32, 16, 24};
    for (size_t i = 0; i < list.size(); ++i) {
        list[i].algorithm.Data1 = uint32_t(i + 1);
        list[i].keySize = keySizes[i];
    }
    struct Case {
        int index;
        bool visibleOnly;
        std::optional<uint32_t> data1;
    } const cases[] = {
        {0, true, 2u},  {1, true, 4u},  {2, true, std::nullopt},  // keys of 16 bytes and less are hidden
        {0, false, 1u}, {2, false, 3u}, {3, false, 4u},          {4, false, std::nullopt}, {-1, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto found = AlgoAtChoice(list, c.index, c.visibleOnly);
        EXPECT_EQ(found ? std::optional<uint32_t>(found->Data1) : std::nullopt, c.data1)
            << c.index << (c.visibleOnly ? " visible" : " all");
    }
}

}  // namespace
}  // namespace cv::volume::testing

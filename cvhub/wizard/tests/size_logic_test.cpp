// The size page's rules: which filling boxes may be ticked, and the size
// limits with their messages, in 64 bits.
#include <gtest/gtest.h>

#include "cvhub/wizard/size_logic.h"

namespace cv::hub {
namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

// Each box triple is in the order variable, random, sparse, matching the text lambda below. A
// single ticked box disables the other two. A box that cannot be enabled for the file system, or
// for a drive without holes, also loses its tick.
TEST(FillingRulesTest, OneTickedBoxExcludesTheOthersAndADisabledBoxIsCleared) {
    using B = FillingBoxes;
    const struct {
        bool fat, sparseSupported;
        B ticked;
        B enabled, checked;
    } cases[] = {
        {true, true, {}, {true, true, true}, {}},
        {false, true, {}, {false, true, true}, {}},  // variable size is FAT only
        {true, false, {}, {true, true, false}, {}},  // no holes, no sparse
        {true, true, {true, false, false}, {true, false, false}, {true, false, false}},
        {false, true, {true, false, false}, {false, true, true}, {}},  // NTFS clears variable size
        {true, true, {false, true, false}, {false, true, false}, {false, true, false}},
        {true, true, {false, false, true}, {false, false, true}, {false, false, true}},
        {true, false, {false, false, true}, {true, true, false}, {}},  // sparse cleared where unsupported
        // Several ticked (set before a rule ran): sparse wins, then variable.
        {true, true, {true, true, true}, {false, false, true}, {false, false, true}},
        {true, true, {true, true, false}, {true, false, false}, {true, false, false}},
    };
    for (const auto& c : cases) {
        const FillingState state = ApplyFillingRules(c.fat, c.sparseSupported, c.ticked);
        // Writes the triple as digits, for example "100" for variable only, so a mismatch shows
        // every box at once.
        const auto text = [](const B& b) {
            return std::to_string(b.variable) + std::to_string(b.random) + std::to_string(b.sparse);
        };
        // The failure label also carries the file system and the holes support, for example "010
        // NTFS holes".
        const std::string input = text(c.ticked) + (c.fat ? " FAT" : " NTFS") + (c.sparseSupported ? " holes" : "");
        EXPECT_EQ(text(state.enabled), text(c.enabled)) << input;
        EXPECT_EQ(text(state.checked), text(c.checked)) << input;
    }
}

// With no box ticked the mode is 1, which is distinct from each of the three ticked cases.
TEST(FillingRulesTest, SizeModeFollowsTheTickedBox) {
    EXPECT_EQ(SizeModeOf({false, true, false}), 2u);
    EXPECT_EQ(SizeModeOf({true, false, false}), 0u);
    EXPECT_EQ(SizeModeOf({false, false, true}), 3u);
    EXPECT_EQ(SizeModeOf({}), 1u);
}

// Surrounding spaces are allowed. Any sign, letter, empty text or seventh digit gives 0, and so
// does a value too large for 64 bits.
TEST(SizeFieldTest, OnlySixDigitsMakeANumber) {
    const struct {
        const char* text;
        uint64_t number;
    } cases[] = {{"64", 64},
                 {" 12 ", 12},
                 {"999999", 999999},
                 {"", 0},
                 {"   ", 0},
                 {"abc", 0},
                 {"12a", 0},
                 {"-5", 0},
                 {"+5", 0},
                 {"1234567", 0},
                 {"99999999999999999999999", 0}};
    for (const auto& c : cases) EXPECT_EQ(SizeFieldNumber(c.text), c.number) << '"' << c.text << '"';
}

// The result stays between 1 and the free space, and also within six digits. Text that is not a
// number behaves as if below 1. Even freeKb 0 yields 1, not 0.
TEST(SizeFieldTest, TheArrowsStepWithinOneAndTheFreeSpace) {
    const struct {
        const char* text;
        int step;
        uint64_t freeKb;
        uint64_t number;
    } cases[] = {
        {"3", 1, 1000, 4},
        {"3", -1, 1000, 2},
        {"1", -1, 1000, 1},        // never below 1
        {"1000", 1, 1000, 1000},   // never above the free space
        {"5000", -1, 1000, 1000},  // a number above it comes back into range
        {"", 1, 1000, 1},
        {"abc", -1, 1000, 1},
        {"999999", 1, uint64_t(1) << 40, 999999},  // the edit's six digits
        {"3", 1, 0, 1},                            // a full volume still allows 1
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StepSizeField(c.text, c.step, c.freeKb), c.number) << '"' << c.text << "\" " << c.step;
    }
}

// kilobytes is the size the verdict settles on. editText is the value written back into the edit,
// in the edit's unit, and is compared only for limited cases.
struct SizeCase {
    const char* what;
    SizeInput input;
    SizeVerdictKind kind;
    uint64_t kilobytes;
    const char* message;  // limited only
    const char* editText;
};

// Keeps the many cases below on one line each. The arguments follow SizeInput's order: text, unit,
// file system, no limit, FAT32, sparse, free bytes.
SizeInput Input(const char* text, int unit, uint32_t fs, bool noLimit, bool fat32, bool sparse, uint64_t freeBytes) {
    return {text, unit, fs, noLimit, fat32, sparse, freeBytes};
}

TEST(SizeLimitTest, LimitsTheirMessagesAndTheValueShownInTheEdit) {
    using K = SizeVerdictKind;
    // 100000 GiB of free space is enough that free space never limits a case unless the case
    // supplies its own amount.
    const uint64_t lots = 100000 * kGiB;
    const SizeCase cases[] = {
        {"64 MB FAT", Input("64", kUnitMb, 0, true, false, false, lots), K::kAccepted, 65536, nullptr, ""},
        {"empty", Input("", kUnitMb, 0, true, false, false, lots), K::kNoSize, 0, nullptr, ""},
        {"zero", Input("0", kUnitGb, 1, true, false, false, lots), K::kNoSize, 0, nullptr, ""},
        {"letters", Input("ten", kUnitMb, 0, true, false, false, lots), K::kNoSize, 0, nullptr, ""},
        {"no unit is KB", Input("40", -1, 0, true, false, false, lots), K::kAccepted, 40, nullptr, ""},
        {"2 MB NTFS", Input("2", kUnitMb, 1, true, false, false, lots), K::kLimited, 3072, "STR_NTFS_3MB", "3"},
        {"10 KB FAT", Input("10", kUnitKb, 0, true, false, false, lots), K::kLimited, 30, "STR_TOO_SMALL_SIZE", "30"},
        {"1 MB NTFS in KB", Input("1024", kUnitKb, 1, true, false, false, lots), K::kLimited, 3072, "STR_NTFS_3MB",
         "3072"},
        {"512 KB ext4", Input("512", kUnitKb, 2, true, false, false, lots), K::kLimited, 1024, "STR_EXT4_1MB", "1024"},
        {"1 MB ext4", Input("1", kUnitMb, 2, true, false, false, lots), K::kAccepted, 1024, nullptr, ""},
        {"5 GB ext4 on a limited drive", Input("5", kUnitGb, 2, false, false, false, lots), K::kLimited, 4193280,
         "STR_FAT_FILE_SIZE_BIG", "3"},
        {"5 GB on FAT32 in GB", Input("5", kUnitGb, 0, false, true, false, lots), K::kLimited, 4193280,
         "STR_FAT32_FILE_SIZE_BIG", "3"},
        {"5000 MB on FAT32 in MB", Input("5000", kUnitMb, 0, false, true, false, lots), K::kLimited, 4193280,
         "STR_FAT32_FILE_SIZE_BIG", "4095"},
        {"5 GB on another limited drive", Input("5", kUnitGb, 1, false, false, false, lots), K::kLimited, 4193280,
         "STR_FAT_FILE_SIZE_BIG", "3"},
        // 4096 GB is 2^32 KB: no 32-bit wrap to 0, and 5000 GB is no 904 GB.
        {"4096 GB", Input("4096", kUnitGb, 1, true, false, false, lots), K::kAccepted, uint64_t(4096) << 20, nullptr,
         ""},
        {"5000 GB beyond the free space", Input("5000", kUnitGb, 1, true, false, false, 4096 * kGiB), K::kLimited,
         uint64_t(4096) << 20, "STR_NEW_SIZE_BIG", "4096"},
        {"the free space in MB rounds down", Input("900", kUnitMb, 1, true, false, false, 300 * kGiB / 1024 + 1536),
         K::kLimited, (300 * kGiB / 1024 + 1536) >> 10, "STR_NEW_SIZE_BIG", "300"},
        {"sparse beyond the free space", Input("100", kUnitMb, 0, true, false, true, uint64_t(10) << 20), K::kAccepted,
         102400, nullptr, ""},
        {"random beyond the free space", Input("100", kUnitMb, 0, true, false, false, uint64_t(10) << 20), K::kLimited,
         10240, "STR_NEW_SIZE_BIG", "10"},
        // An earlier limit and its message win.
        {"FAT32 limit before the free space", Input("5", kUnitGb, 0, false, true, false, kGiB), K::kLimited, 4193280,
         "STR_FAT32_FILE_SIZE_BIG", "3"},
        {"minimum before the free space", Input("2", kUnitMb, 1, true, false, false, 1024), K::kLimited, 3072,
         "STR_NTFS_3MB", "3"},
    };
    // For example, "5000 MB on FAT32" becomes 4193280 KB, which is 4095 × 1024, and the edit shows
    // "4095". The same limit asked in GB shows "3", because 4193280 >> 20 rounds down.
    for (const SizeCase& c : cases) {
        const SizeVerdict verdict = CheckImageSize(c.input);
        EXPECT_EQ(verdict.kind, c.kind) << c.what;
        EXPECT_EQ(verdict.kilobytes, c.kilobytes) << c.what;
        if (c.kind != K::kLimited) continue;
        EXPECT_STREQ(verdict.message, c.message) << c.what;
        EXPECT_EQ(verdict.editText, c.editText) << c.what;
        // What the edit now shows passes the limit that put it there.
        SizeInput again = c.input;
        again.text = verdict.editText;
        const SizeVerdict second = CheckImageSize(again);
        EXPECT_TRUE(second.kind == K::kAccepted || second.message != std::string(c.message))
            << c.what << ": the shown value is refused again with the same message";
    }
}

}  // namespace
}  // namespace cv::hub

/*
 * Turns the size page's raw inputs into decisions without touching any widget. ApplyFillingRules
 * and SizeModeOf settle the filling boxes, and UnitKilobytes and SizeFieldNumber read the unit and
 * the edit. CheckImageSize puts these together and tests the result against the file-system
 * minimum, the 4 GiB cap and the free space. Every refusal is built by Limited, so the number
 * written back into the edit is the limit expressed in the user's unit.
 */
#include "cvhub/wizard/size_logic.h"

#include <algorithm>
#include <charconv>

#include "client/drives/image_create_request.h"

namespace cv::hub {
namespace {

// The smallest disk of each file system and the box that says so.
struct FileSystemMinimum {
    uint64_t kilobytes;
    const char* message;
};

// Any value other than FAT and ext4, NTFS included, falls to the 3072 KB minimum.
FileSystemMinimum MinimumOf(uint32_t fileSystem) {
    switch (fileSystem) {
        case volume::kNewFileSystemFat: return {30, "STR_TOO_SMALL_SIZE"};
        case volume::kNewFileSystemExt4: return {1024, "STR_EXT4_1MB"};
        default: return {3072, "STR_NTFS_3MB"};
    }
}
constexpr uint64_t kLimitedVolumeMaximumKb = 4193280;  // 4 GiB less 1 MiB
constexpr uint64_t kSizeFieldMaximum = 999999;         // six digits

SizeVerdict Limited(uint64_t limitKb, uint64_t unitKb, bool minimum, const char* message) {
    // Rounding up for a minimum keeps the shown value at or above it: NTFS's 3072 KB in MB gives
    // (3072 + 1023) / 1024 = 3, and FAT's 30 KB in MB gives 1. A maximum rounds down, so 4193280
    // KB in GB gives 3.
    const uint64_t shown = minimum ? (limitKb + unitKb - 1) / unitKb : limitKb / unitKb;
    return {SizeVerdictKind::kLimited, limitKb, message, std::to_string(shown)};
}

}  // namespace

FillingState ApplyFillingRules(bool fatSelected, bool sparseSupported, const FillingBoxes& ticked) {
    FillingState state;
    state.enabled = {fatSelected, true, sparseSupported};
    // A box that was ticked but is now disabled by the file system or the volume is cleared here,
    // before it can disable the other boxes.
    state.checked = {ticked.variable && fatSelected, ticked.random, ticked.sparse && sparseSupported};
    FillingBoxes& on = state.enabled;
    if (state.checked.sparse) {
        on.variable = on.random = false;
    } else if (state.checked.variable) {
        on.random = on.sparse = false;
    } else if (state.checked.random) {
        on.variable = on.sparse = false;
    }
    // Masked a second time because the precedence step may have disabled a box that was also
    // ticked: with sparse and random both ticked, sparse wins and random ends up unticked.
    state.checked = {state.checked.variable && on.variable, state.checked.random && on.random,
                     state.checked.sparse && on.sparse};
    return state;
}

uint32_t SizeModeOf(const FillingBoxes& ticked) {
    if (ticked.random) return 2;
    if (ticked.variable) return 0;
    if (ticked.sparse) return 3;
    return 1;
}

uint64_t UnitKilobytes(int unitEntry) {
    switch (unitEntry) {
        case kUnitMb: return 1024;
        case kUnitGb: return 1048576;
        default: return 1;
    }
}

uint64_t SizeFieldNumber(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return 0;
    const size_t last = text.find_last_not_of(' ');
    const std::string_view digits(text.data() + first, last - first + 1);
    uint64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // A sign, an inner blank or a trailing letter makes from_chars fail or stop early, and seven
    // or more characters such as "0000003" are refused by length; each of these reads as 0.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.size() > size_t(kSizeDigits)) return 0;
    return number;
}

uint64_t StepSizeField(const std::string& text, int step, uint64_t maximum) {
    // An empty or invalid edit reads as 0, so up gives 1 and down stays at 1; "3" stepped up gives
    // 4 unless top is 3.
    const uint64_t top = std::clamp<uint64_t>(maximum, 1, kSizeFieldMaximum);
    const uint64_t number = SizeFieldNumber(text);
    const uint64_t next = step > 0 ? number + 1 : (number > 1 ? number - 1 : 1);
    return std::clamp<uint64_t>(next, 1, top);
}

SizeVerdict CheckImageSize(const SizeInput& input) {
    const uint64_t unitKb = UnitKilobytes(input.unit);
    // At most 999999 times 1048576 KB, far inside 64 bits, so the product cannot wrap.
    const uint64_t kilobytes = SizeFieldNumber(input.text) * unitKb;
    if (kilobytes == 0) return {SizeVerdictKind::kNoSize, 0, nullptr, {}};
    const FileSystemMinimum minimum = MinimumOf(input.fileSystem);
    if (kilobytes < minimum.kilobytes) return Limited(minimum.kilobytes, unitKb, true, minimum.message);
    if (!input.noSizeLimit && kilobytes > kLimitedVolumeMaximumKb) {
        return Limited(kLimitedVolumeMaximumKb, unitKb, false,
                       input.fat32 ? "STR_FAT32_FILE_SIZE_BIG" : "STR_FAT_FILE_SIZE_BIG");
    }
    // The shift drops any partial kilobyte, so the free space is rounded down.
    const uint64_t freeKb = input.freeBytes >> 10;
    if (!input.sparse && kilobytes > freeKb) return Limited(freeKb, unitKb, false, "STR_NEW_SIZE_BIG");
    return {SizeVerdictKind::kAccepted, kilobytes, nullptr, {}};
}

}  // namespace cv::hub

// A saved partition label on arbitrary bytes: a record taken has a drive
// letter's index or none, a label of at most 63 bytes without control
// characters, and is saved back as exactly the bytes it was read from.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "volume/partition/volume_label.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace cv::volume;
    const std::span<const uint8_t> bytes(data, size);
    const auto saved = ParseSavedVolumeLabel(bytes);
    if (!saved) return 0;
    const bool control = std::any_of(saved->label.begin(), saved->label.end(),
                                     [](char c) { return uint8_t(c) < 0x20 || uint8_t(c) == 0x7F; });
    if (saved->driveIndex < -1 || saved->driveIndex > 23 || saved->label.size() > kSavedLabelMax || control) {
        __builtin_trap();
    }
    const std::vector<uint8_t> again = SavedVolumeLabelBytes(*saved);
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) __builtin_trap();
    return 0;
}

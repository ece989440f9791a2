// The numbers typed into the option pages' fields.
#include "cvhub/options/option_numbers.h"

#include <algorithm>

namespace cv::hub {

std::optional<uint32_t> ParseOptionNumber(std::string_view text, int maxDigits) {
    if (text.empty() || text.size() > size_t(maxDigits) || maxDigits > 9) return std::nullopt;
    if (!std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    uint32_t value = 0;
    for (const char c : text) value = value * 10 + uint32_t(c - '0');
    return value;
}

}  // namespace cv::hub

#pragma once
// The numbers typed into the option pages' fields.
#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::hub {

// The value of a field of at most maxDigits decimal digits; nothing for an
// empty field, any other character or too many digits.
std::optional<uint32_t> ParseOptionNumber(std::string_view text, int maxDigits);

}  // namespace cv::hub

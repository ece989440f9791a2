#pragma once
// Message texts for failures that a box shows together with the system's
// text of the error code.
#include <cstdint>
#include <string>
#include <string_view>

namespace cv::volume {

// The product's own English text for a Win32 error code the product reports;
// empty for a code it has no text for.
std::string SystemErrorText(uint32_t code);

// The text of a box that reports text with the system's text of code.
// format is the language text of "STR_SYSTEM_ERROR": it is used only when its
// conversions are exactly %s (the text), %d or %u (the code) and %s (the
// system text), in this order, with any number of %%; any other format gives
// way to the built-in form "%s\n(Error %u: %s". The system text's ending line
// break is dropped and ")" closes the result.
std::string FormatSystemErrorMessage(std::string_view format, std::string_view text, uint32_t code,
                                     std::string_view systemText);

}  // namespace cv::volume

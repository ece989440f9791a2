#pragma once
// Language texts that take arguments. A translation is outside data: its
// conversions are never handed to printf. A format is filled with text only
// when its conversions are exactly those its caller expects, in order;
// any other format (a conversion too many or too few, of another kind, with
// a width or a length) gives way to the product's English form, so that a
// damaged translation can neither crash nor show the wrong value.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace cv::volume {

// One argument: the conversion letters accepted at its place ("s" for a
// text, "du" for a number) and the text that stands there.
struct TextArgument {
    std::string_view conversions;
    std::string text;
};

// A text argument, and a number argument written in decimal.
TextArgument TextArg(std::string_view text);
TextArgument NumberArg(uint64_t number);

// format with its conversions replaced, in order, by the arguments' texts and
// every "%%" by "%"; nothing when format is not accepted as described above.
std::optional<std::string> FillTextArguments(std::string_view format, std::initializer_list<TextArgument> arguments);

// format filled, or englishForm filled when format is not accepted. An
// English form that does not fit either (a fault of ours) gives the argument
// texts one after another, separated by blanks.
std::string FormatTextArguments(std::string_view format, std::string_view englishForm,
                                std::initializer_list<TextArgument> arguments);

}  // namespace cv::volume

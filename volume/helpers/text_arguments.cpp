/*
 * Fills language formats in one walk. Literal characters are copied, "%%" becomes "%", and each
 * conversion takes the next argument's text only when its letter is one that the argument accepts.
 */
#include "volume/helpers/text_arguments.h"

namespace cv::volume {

TextArgument TextArg(std::string_view text) { return TextArgument{"s", std::string(text)}; }

TextArgument NumberArg(uint64_t number) { return TextArgument{"du", std::to_string(number)}; }

std::optional<std::string> FillTextArguments(std::string_view format, std::initializer_list<TextArgument> arguments) {
    std::string out;
    const TextArgument* next = arguments.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        // A "%" at the very end has no conversion letter and rejects the format.
        if (++i == format.size()) return std::nullopt;
        if (format[i] == '%') {
            out += '%';
            continue;
        }
        // Only the one character after "%" is tested, so a width or length such as "%5u" or "%lu"
        // fails here. An argument's text is copied as is, so a "%s" inside it is never read as a
        // conversion.
        if (next == arguments.end() || next->conversions.find(format[i]) == std::string_view::npos) {
            return std::nullopt;
        }
        out += next->text;
        ++next;
    }
    // Arguments left over mean the format had too few conversions.
    if (next != arguments.end()) return std::nullopt;
    return out;
}

std::string FormatTextArguments(std::string_view format, std::string_view englishForm,
                                std::initializer_list<TextArgument> arguments) {
    if (auto text = FillTextArguments(format, arguments)) return *std::move(text);
    if (auto text = FillTextArguments(englishForm, arguments)) return *std::move(text);
    std::string joined;
    for (const TextArgument& argument : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += argument.text;
    }
    return joined;
}

}  // namespace cv::volume

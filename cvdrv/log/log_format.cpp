/*
 * Expands printf-style messages against typed LogArgs. FormatLogMessage copies literal text, turns
 * "%%" into '%', and parses each conversion. Convert then renders the next argument by its
 * captured kind, not by the format's length modifiers. Integers are widened to long long for
 * snprintf, text is converted to UTF-8, and a conversion with no argument left prints nothing.
 * FormatLogLine puts time, thread id and the file's base name in front of the message and ends the
 * line in carriage return and line feed.
 */
#include "cvdrv/log/log_format.h"

#include <cstdio>

#include "platform/base/text.h"

namespace cvdrv {
namespace {

struct Conversion {
    // Kept in the order written; PrintfFormat copies them back unchanged.
    std::string flags;
    // -1 means absent; a '.' with no digits sets precision to 0, as printf does.
    int width = -1;
    int precision = -1;
    // Stays 0 when the format ends inside the conversion; Convert then returns nothing.
    char type = 0;
};

// Parses the conversion that starts after a '%'; returns the index past it.
size_t ParseConversion(std::string_view format, size_t at, Conversion& out) {
    while (at < format.size() && std::string_view("-+ #0").find(format[at]) != std::string_view::npos) {
        out.flags += format[at++];
    }
    auto number = [&](int& value) {
        // Stops taking digits once the value reaches 4096, which keeps the int small. "%99999d"
        // parses width 9999 and then reads the last '9' as the type, which prints nothing.
        while (at < format.size() && format[at] >= '0' && format[at] <= '9' && value < 4096) {
            value = (value < 0 ? 0 : value) * 10 + (format[at++] - '0');
        }
    };
    number(out.width);
    if (at < format.size() && format[at] == '.') {
        ++at;
        out.precision = 0;
        number(out.precision);
    }
    // Length modifiers say nothing here: each argument carries its own width.
    while (at < format.size() && std::string_view("hlLqjztI6432").find(format[at]) != std::string_view::npos) {
        ++at;
    }
    if (at < format.size()) {
        out.type = format[at++];
    }
    return at;
}

// Rebuilds a printf format from the parsed parts: flags "0", width 8, length "ll" and type 'x'
// give "%08llx".
std::string PrintfFormat(const Conversion& c, std::string_view length, char type) {
    std::string format = "%";
    format += c.flags;
    if (c.width >= 0) format += std::to_string(c.width);
    if (c.precision >= 0) {
        format += '.';
        format += std::to_string(c.precision);
    }
    format += length;
    format += type;
    return format;
}

template <class T>
std::string Printf(const std::string& format, T value) {
    char buffer[4200];
    const int n = std::snprintf(buffer, sizeof(buffer), format.c_str(), value);
    // snprintf returns the untruncated length, so longer output is cut to the 4199 bytes the
    // buffer holds; a negative result gives "".
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

std::string Utf8Of(const LogArg& arg) {
    if (arg.kind() == LogArg::Kind::Narrow) return std::string(arg.narrow());
    if (arg.kind() == LogArg::Kind::Wide) {
        std::string text;
        // Wide text that is not valid UTF-16 prints as "(bad text)".
        return cv::Utf16ToUtf8(arg.wide(), text) ? text : std::string("(bad text)");
    }
    return {};
}

std::string CharacterOf(const LogArg& arg) {
    std::u16string one(1, static_cast<char16_t>(arg.asUnsigned()));
    std::string text;
    // Values below 0x80 are written as one byte. Larger values are cut to 16 bits and converted; a
    // value that does not convert, such as a lone surrogate, prints "?".
    if (arg.asUnsigned() < 0x80) return std::string(1, static_cast<char>(arg.asUnsigned()));
    return cv::Utf16ToUtf8(one, text) ? text : std::string("?");
}

std::string Convert(const Conversion& c, const LogArg& arg) {
    // A text argument under a numeric or character conversion prints its text instead of a number.
    const bool isText = arg.kind() == LogArg::Kind::Narrow || arg.kind() == LogArg::Kind::Wide;
    switch (c.type) {
        case 'd':
        case 'i':
            return isText ? Utf8Of(arg) : Printf(PrintfFormat(c, "ll", 'd'), static_cast<long long>(arg.asSigned()));
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            return isText ? Utf8Of(arg)
                          : Printf(PrintfFormat(c, "ll", c.type), static_cast<unsigned long long>(arg.asUnsigned()));
        case 'c':
        case 'C': return isText ? Utf8Of(arg) : CharacterOf(arg);
        case 's':
        case 'S':
            // Width and precision apply to both text kinds; an integer under %s prints in signed
            // decimal, so 42 gives "42".
            return Printf(PrintfFormat(c, "", 's'), (isText ? Utf8Of(arg) : std::to_string(arg.asSigned())).c_str());
        case 'p':
            // Integers print through %p too, as their unsigned value.
            return Printf(PrintfFormat(c, "", 'p'),
                          reinterpret_cast<const void*>(static_cast<uintptr_t>(arg.asUnsigned())));
        // An unknown type still uses up its argument and prints nothing for it.
        default: return {};
    }
}

}  // namespace

std::string FormatLogMessage(std::string_view format, std::span<const LogArg> args) {
    std::string out;
    size_t next = 0;
    for (size_t at = 0; at < format.size();) {
        if (format[at] != '%') {
            out += format[at++];
            continue;
        }
        // Only a directly following '%' counts as an escape; a lone '%' at the end parses as an
        // empty conversion.
        if (at + 1 < format.size() && format[at + 1] == '%') {
            out += '%';
            at += 2;
            continue;
        }
        Conversion c;
        at = ParseConversion(format, at + 1, c);
        // Conversions beyond the last argument print nothing, and extra arguments are ignored.
        if (next < args.size()) {
            out += Convert(c, args[next++]);
        }
    }
    return out;
}

std::string FormatLogLine(const LogClock& clock, uint64_t threadId, std::string_view sourceFile, unsigned line,
                          std::string_view message, size_t limit) {
    // The base name starts after the last '/' or '\'; with neither, the whole name is used.
    const size_t slash = sourceFile.find_last_of("\\/");
    const std::string_view base = slash == std::string_view::npos ? sourceFile : sourceFile.substr(slash + 1);
    char head[160];
    const int n =
        std::snprintf(head, sizeof(head), "[%02u:%02u:%02u.%03u TID=%4llX %.*s:%u]\t  ", clock.hours, clock.minutes,
                      clock.seconds, clock.milliseconds, static_cast<unsigned long long>(threadId),
                      static_cast<int>(std::min<size_t>(base.size(), 96)), base.data(), line);
    // The file name is capped at 96 characters by %.*s; the min guards against a head longer than
    // the buffer.
    std::string text(head, std::min<size_t>(static_cast<size_t>(n), sizeof(head) - 1));
    text += message;
    if (text.size() > limit) {
        text.resize(limit);
    }
    // A lone final '\n' becomes "\r\n". If that pushes the line one byte over the limit, the
    // character before the ending is removed: with limit 10, "abcdefghi\n" becomes "abcdefghi\r\n"
    // and then "abcdefgh\r\n".
    if (!text.empty() && text.back() == '\n' && (text.size() < 2 || text[text.size() - 2] != '\r')) {
        text.back() = '\r';
        text += '\n';
        if (text.size() > limit) {
            text.erase(text.size() - 3, 1);  // keep the line ending within the buffer
        }
    }
    return text;
}

}  // namespace cvdrv

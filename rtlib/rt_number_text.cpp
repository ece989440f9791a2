/*
 * Parses and formats numbers without the C locale. ParseInt64 relies on strtoll, in base 10, after
 * skipping blanks. ParseDouble skips blanks and an optional plus sign, then calls from_chars.
 * FormatFixed prints with six decimals through to_chars.
 */
#include "rtlib/rt_number_text.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace rt {

namespace {

const char* SkipBlanks(const char* text) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v' || *text == '\f') ++text;
    return text;
}

}  // namespace

int64_t ParseInt64(const char* text) {
    if (!text) return 0;
    return std::strtoll(SkipBlanks(text), nullptr, 10);
}

double ParseDouble(const char* text) {
    if (!text) return 0.0;
    const char* start = SkipBlanks(text);
    // With "+2.5" parsing starts at "2.5".
    if (*start == '+') ++start;  // from_chars takes only a minus sign
    double value = 0.0;
    const auto result = std::from_chars(start, start + std::strlen(start), value);
    // Text with no number, or a number outside the double range, makes from_chars report an error,
    // and the result is 0.0.
    return result.ec == std::errc() ? value : 0.0;
}

std::string FormatFixed(double value) {
    char buffer[400];  // the largest double has 309 integer digits
    // 309 digits, a sign, a point and six decimals fit in 400 bytes, so to_chars always succeeds
    // here; 1.5 gives "1.500000".
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return std::string(buffer, result.ptr);
}

}  // namespace rt

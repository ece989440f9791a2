#include "volume/algorithms/byte_size.h"

#include <limits>

#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

// The digits a field of `width` holds beside a unit text of `unitLength`
// characters and its blank: every group of three digits takes four places.
// A unit at least as long as the field leaves no room, not a negative one.
uint32_t DigitRoom(uint32_t width, size_t unitLength) {
    if (width < unitLength + 1) return 0;
    const uint32_t room = uint32_t(width - unitLength - 1);
    return room / 4 * 3 + room % 4;
}

// The first number that no longer fits `digits` digits: 10 to that power,
// 10 for no room at all, and no limit from 20 digits on.
uint64_t DigitLimit(uint32_t digits) {
    if (digits >= 20) return std::numeric_limits<uint64_t>::max();
    uint64_t limit = 10;
    for (uint32_t n = 1; n < digits; ++n) limit *= 10;
    return limit;
}

// Groups of three digits from the left, the first unpadded, each followed by a blank.
std::string GroupedDigits(uint64_t number) {
    const std::string digits = std::to_string(number);
    std::string text;
    const size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
    for (size_t at = 0; at < digits.size(); at = at == 0 ? first : at + 3) {
        text += digits.substr(at, at == 0 ? first : 3);
        text += ' ';
    }
    return text;
}

}  // namespace

ByteUnits LanguageByteUnits() {
    CLangMap& texts = ProgramTextMap();
    return {texts.Get("STR_BYTES"), texts.Get("STR_KBYTES"), texts.Get("STR_MBYTES"), texts.Get("STR_GBYTES")};
}

std::string FormatByteSize(uint8_t width, uint64_t bytes, const ByteUnits& units) {
    const auto fits = [width](uint64_t number, const std::string& unit) {
        return number < DigitLimit(DigitRoom(width, unit.size()));
    };
    if (fits(bytes, units.bytes)) return GroupedDigits(bytes) + units.bytes;
    if (fits(bytes >> 10, units.kilobytes)) return GroupedDigits(bytes >> 10) + units.kilobytes;
    if (fits(bytes >> 20, units.megabytes)) return GroupedDigits(bytes >> 20) + units.megabytes;
    return GroupedDigits(bytes >> 30) + units.gigabytes;
}

std::string FormatByteSize(uint8_t width, uint64_t bytes) { return FormatByteSize(width, bytes, LanguageByteUnits()); }

std::string FormatSizeSuffix(uint64_t bytes, const ByteUnits& units) {
    const auto text = [](uint64_t count, const std::string& unit) {
        return " (" + std::to_string(count) + " " + unit + ")";
    };
    if (bytes < (uint64_t{1} << 10)) return text(bytes, units.bytes);
    if (bytes < (uint64_t{1} << 20)) return text(bytes >> 10, units.kilobytes);
    if (bytes < (uint64_t{1} << 30)) return text(bytes >> 20, units.megabytes);
    return text(bytes >> 30, units.gigabytes);
}

}  // namespace cv::volume

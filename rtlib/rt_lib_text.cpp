/*
 * Copies, converts and splits C strings for RTLib. stringDup builds a std::string and copies it
 * into a new char array; when that allocation fails, it returns null. The UTF-8 and UTF-16 helpers
 * convert through cv::Utf8ToUtf16 and cv::Utf16ToUtf8, then copy the result into the caller's
 * buffer only when it fits. The parsing helpers treat a null input as empty text.
 */
#include <cstring>

#include "platform/base/text.h"
#include "rtlib/rt_lib.h"
#include "rtlib/rt_number_text.h"

namespace {

std::unique_ptr<char[]> Duplicate(const std::string& text) {
    // nothrow new yields null on failure instead of throwing, and the callers pass that null on.
    std::unique_ptr<char[]> copy(new (std::nothrow) char[text.size() + 1]);
    if (copy) std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

}  // namespace

std::unique_ptr<char[]> RTLib::stringDup(const char* text) { return Duplicate(text ? text : ""); }

std::unique_ptr<char[]> RTLib::stringDup(const char* a, const char* b) {
    return Duplicate(std::string(a ? a : "") + (b ? b : ""));
}

bool RTLib::stringBegins(const char* text, const char* prefix) {
    return text && prefix && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

int RTLib::charToWide(const char* text, char16_t* buffer, int count) {
    std::u16string wide;
    // Reads exactly count bytes, a zero byte included, so text must hold at least count bytes.
    if (!text || !buffer || count <= 0 || !cv::Utf8ToUtf16(std::string_view(text, count), wide)) return 0;
    // A result longer than the buffer gives 0 instead of a partial copy. Nothing is written and no
    // terminator is added.
    if (wide.size() > static_cast<size_t>(count)) return 0;
    std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
    return static_cast<int>(wide.size());
}

int RTLib::wideToChar(const char16_t* text, char* buffer, int count) {
    std::string narrow;
    if (!text || !buffer || count <= 0 || !cv::Utf16ToUtf8(std::u16string_view(text, count), narrow)) return 0;
    if (narrow.size() > static_cast<size_t>(count)) return 0;
    std::memcpy(buffer, narrow.data(), narrow.size());
    return static_cast<int>(narrow.size());
}

std::u16string RTLib::charToWide(const std::string& text) {
    std::u16string wide;
    return cv::Utf8ToUtf16(text, wide) ? wide : std::u16string();
}

std::string RTLib::wideToChar(const std::u16string& text) {
    std::string narrow;
    return cv::Utf16ToUtf8(text, narrow) ? narrow : std::string();
}

int RTLib::wideToInt(const char16_t* text) {
    if (!text) return 0;
    std::string ascii;
    // Copying stops at the first unit of 0x80 or above, so only the ASCII prefix reaches the
    // parser.
    for (; *text && *text < 0x80; ++text) ascii += static_cast<char>(*text);
    return static_cast<int>(rt::ParseInt64(ascii.c_str()));
}

int64_t RTLib::convertTime(uint64_t fileTime) {
    constexpr int64_t kUnitsPerSecond = 10000000;
    constexpr int64_t kSeconds1601To1970 = 11644473600;
    // For example, a file time of 116444736000000000 is 11644473600 seconds, which gives 0.
    // Earlier times give negative results.
    return static_cast<int64_t>(fileTime / kUnitsPerSecond) - kSeconds1601To1970;
}

std::string RTLib::stringDupWithReplace(const char* text, const char* from, const char* to) {
    std::string out = text ? text : "";
    if (!from || !to || std::strlen(from) != std::strlen(to)) return out;
    for (char& c : out) {
        // Each character found in from is swapped for the character at the same position in to;
        // for example, from "ab" and to "xy" turn "cab" into "cxy".
        if (const char* at = std::strchr(from, c); at && c != '\0') c = to[at - from];
    }
    return out;
}

std::string RTLib::parseString(const char* text, const char* key, const char* terminator) {
    if (!text || !key) return {};
    const char* start = std::strstr(text, key);
    if (!start) return {};
    // The value starts right after the first occurrence of the key, and blanks and tabs are then
    // skipped.
    start += std::strlen(key);
    while (*start == ' ' || *start == '\t') ++start;
    if (!terminator) return start;
    const char* end = std::strstr(start, terminator);
    // A missing terminator gives an empty result, not the rest of the text.
    return end ? std::string(start, end) : std::string();
}

std::string RTLib::replaceEnvStrings(const char* text) {
    std::string out;
    if (!text) return out;
    for (const char* p = text; *p;) {
        if (*p != '%') {
            out += *p++;
            continue;
        }
        const char* close = std::strchr(p + 1, '%');
        if (!close) {  // no closing sign: drop this one, copy the rest
            out += p + 1;
            break;
        }
        // For example, "%HOME%/x" becomes the value of HOME followed by "/x". An unset variable is
        // dropped, and "%%" adds nothing.
        if (const char* value = std::getenv(std::string(p + 1, close).c_str())) out += value;
        p = close + 1;
    }
    return out;
}

int RTLib::splitString(const char* text, const char* delimiters, std::vector<std::string>& pieces) {
    pieces.clear();
    if (!text) return 0;
    const std::string s = text;
    const char* set = delimiters ? delimiters : "";
    size_t start = 0;
    for (;;) {
        const size_t at = s.find_first_of(set, start);
        // Adjacent delimiters produce empty pieces, and "a," gives "a" and "". A null or empty
        // delimiter set yields the whole text as one piece.
        pieces.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return 0;
        start = at + 1;
    }
}

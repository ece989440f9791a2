/*
 * Turns the readable source of a language file into checked key and text pairs, and joins them
 * into the text layout that CLangMap splits on load. The whole source is first checked as UTF-8.
 * Each line is then trimmed on the left, skipped when blank or a comment, and split at its first
 * unescaped '='. Both sides keep their escapes; only the check for repeated keys applies
 * CLangMap::Unescape, the same rule the loader uses.
 */
#include "rtlib/lang_source.h"

#include <set>
#include <sstream>

#include "platform/base/text.h"
#include "rtlib/lang_map.h"

namespace hibc {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Position of the first '=' not preceded by an escaping backslash.
size_t FindSeparator(const std::string& line) {
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            // The escaped character is skipped, so "\=" never counts as the separator.
            ++i;
        } else if (line[i] == '=') {
            return i;
        }
    }
    return std::string::npos;
}

// Drops trailing blanks, except one that a backslash escapes.
std::string TrimRight(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && IsBlank(text[end - 1])) {
        size_t slashes = 0;
        while (end - 1 >= slashes + 1 && text[end - 2 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 1) break;
        --end;
    }
    return text.substr(0, end);
}

std::string TrimLeft(const std::string& text) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    return text.substr(start);
}

}  // namespace

bool ParseLanguageSource(const std::string& source, std::vector<SourcePair>& pairs, std::string& error) {
    pairs.clear();
    std::u16string unused;
    // The converted text is thrown away; only the validity check is wanted.
    if (!cv::Utf8ToUtf16(source, unused)) {
        error = "the file is not valid UTF-8";
        return false;
    }
    std::vector<SourcePair> parsed;
    std::set<std::string> keys;
    std::istringstream in(source);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // This accepts CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string trimmed = TrimLeft(line);
        // The '#' test comes after the left trim, so an indented '#' line is a comment too. A key
        // beginning with '#' must be written as "\#".
        if (trimmed.empty() || trimmed[0] == '#') continue;
        const auto fail = [&](const std::string& reason) {
            error = "line " + std::to_string(number) + ": " + reason;
            return false;
        };
        // A raw zero byte would split the joined text in the wrong place, so it must be written as
        // the escape.
        if (trimmed.find('\0') != std::string::npos) return fail("a zero byte; write \\0");
        const size_t separator = FindSeparator(trimmed);
        if (separator == std::string::npos) return fail("no '=' between key and text");
        // The line was already trimmed on the left, so the key only needs its right side trimmed;
        // the text is trimmed on both sides.
        SourcePair pair{TrimRight(trimmed.substr(0, separator)), TrimRight(TrimLeft(trimmed.substr(separator + 1)))};
        if (pair.key.empty()) return fail("empty key");
        // Keys are compared after unescaping, so "A" and "\A" count as the same key.
        if (!keys.insert(CLangMap::Unescape(pair.key)).second) return fail("key \"" + pair.key + "\" given twice");
        parsed.push_back(std::move(pair));
    }
    if (parsed.empty()) {
        error = "no pairs: a language file without texts is not loaded";
        return false;
    }
    // pairs is filled only on success; it was cleared at the start, so any failure leaves it
    // empty.
    pairs = std::move(parsed);
    return true;
}

// Keys and values stay escaped here. An escaped zero "\0" remains two characters, and only the
// added separators are zero bytes.
std::string JoinPairs(const std::vector<SourcePair>& pairs) {
    std::string text;
    for (const SourcePair& pair : pairs) {
        text += pair.key;
        text += '\0';
        text += pair.value;
        text += '\0';
    }
    return text;
}

}  // namespace hibc

/*
 * Converts between a list of words and one command line. Joining quotes the first word always, and
 * any later word that is empty or holds a blank or tab; splitting treats each double quote as a
 * toggle that groups and is dropped. The two are inverse for words holding no double quote, with a
 * non-empty first word.
 */
#include "platform/services/command_line.h"

namespace cv::svc {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string JoinCommandLine(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
        // E.g. {"/bin/a", "x y", ""} gives "/bin/a" quoted, then "x y" quoted, then an empty pair
        // of quotes, separated by single spaces.
        const bool quote = i == 0 || words[i].empty() || words[i].find_first_of(" \t") != std::string::npos;
        if (i > 0) line += ' ';
        line += quote ? '"' + words[i] + '"' : words[i];
    }
    return line;
}

bool SplitCommandLine(std::string_view line, std::vector<std::string>& words) {
    std::vector<std::string> result;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            // A quote alone marks a word started, so a pair of quotes yields an empty argument.
            inWord = true;
        } else if (IsBlank(c) && !quoted) {
            if (inWord) result.push_back(std::move(word));
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quoted) return false;
    if (inWord) result.push_back(std::move(word));
    // An empty program word, as in a line starting with an empty pair of quotes, is refused like
    // an empty line.
    if (result.empty() || result.front().empty()) return false;
    words = std::move(result);
    return true;
}

}  // namespace cv::svc

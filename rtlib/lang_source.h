#pragma once
// Readable source of a language file (language/<lang>/<Name>.txt), UTF-8:
//
//   # A line starting with '#' is a comment; blank lines are skipped.
//   STR_ERROR_MOUNT = The image could not be mounted.
//   Please enter PIN: = Please enter PIN:
//
// Each other line is one pair: the key up to the first '=' that is not
// escaped, then the text. Blanks around that '=' are not part of either.
// Key and text are written with the language-file escapes, which the loader
// resolves: \n \r \t \0 \\ \" \' and a backslash before any other character
// for that character ("\=" for an '=' inside a key, "\ " for a blank that
// begins or ends a key or text). A key may appear only once.
#include <string>
#include <vector>

namespace hibc {

struct SourcePair {
    std::string key;    // as written (escaped)
    std::string value;  // as written (escaped)
};

// Parses a source text. On a bad line returns false with "line N: reason" in
// error and nothing in pairs.
bool ParseLanguageSource(const std::string& source, std::vector<SourcePair>& pairs, std::string& error);

// The decoded text of a language file: key, 0, value, 0, ...
std::string JoinPairs(const std::vector<SourcePair>& pairs);

}  // namespace hibc

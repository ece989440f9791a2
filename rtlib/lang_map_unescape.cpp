// The escape rules of language-file texts. Kept apart from the map so the
// language-file compiler checks keys with the very rules the loader applies.
#include "rtlib/lang_map.h"

std::string CLangMap::Unescape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];  // a final backslash stays
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case '0': out += '\0'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: out += next; break;  // \" \' \\ and any other: the character
        }
    }
    return out;
}

#pragma once
// Text, file and time helpers of the RT library. "ANSI" text is UTF-8 here;
// see docs/foundation.md for the Linux meaning of each Windows-born helper.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class RTLib {
public:
    // New copies (a null text is empty); null when out of memory.
    static std::unique_ptr<char[]> stringDup(const char* text);
    static std::unique_ptr<char[]> stringDup(const char* a, const char* b);
    static bool stringBegins(const char* text, const char* prefix);

    // count bytes of UTF-8 into at most count UTF-16 units; the units
    // written, 0 for invalid text or a too small buffer.
    static int charToWide(const char* text, char16_t* buffer, int count);
    // count UTF-16 units into at most count bytes of UTF-8; the bytes written.
    static int wideToChar(const char16_t* text, char* buffer, int count);
    // Whole texts; empty for invalid input.
    static std::u16string charToWide(const std::string& text);
    static std::string wideToChar(const std::u16string& text);
    // Leading blanks, a sign and decimal digits; 0 without digits.
    static int wideToInt(const char16_t* text);

    // Seconds since 1970 of a UTC file time (100 ns units since 1601).
    static int64_t convertTime(uint64_t fileTime);

    using FoundFile = void (*)(const char* path, void* user, int userInt);
    // Calls found for every file matching the pattern ("<folder>/<glob>");
    // when recursive, first searches every subfolder not starting with a
    // dot (symbolic links to folders are not followed). False when a full
    // path would be too long.
    static bool searchFiles(const char* pattern, FoundFile found, void* user, int userInt, bool recursive);

    static std::string stringDupWithReplace(const char* text, const char* from, const char* to);
    // "$CRYVANE_ROOT/etc/<name>" when it exists, else the name as given.
    static FILE* openIni(const char* name, const char* mode);
    static std::string parseString(const char* text, const char* key, const char* terminator);
    static std::string replaceEnvStrings(const char* text);
    static int splitString(const char* text, const char* delimiters, std::vector<std::string>& pieces);
};

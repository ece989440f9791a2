#pragma once
// The language map: user-visible texts by text key, filled at start-up from
// language files. A key without a text shows as the key itself, so a missing
// or damaged file leaves the program usable.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class CLangMap {
public:
    CLangMap();
    ~CLangMap();
    CLangMap(const CLangMap&) = delete;
    CLangMap& operator=(const CLangMap&) = delete;

    // Frees the map; returns 0.
    int Clear();
    // Loads "<module folder>/<relativeName>": the folder of the library or
    // executable holding moduleAddress (any address inside it), or of the
    // executable when it is null. Backslashes in the name are folder separators.
    int Load(const char* relativeName, const void* moduleAddress = nullptr);
    // 0 when the file decoded to a non-empty text and its pairs were added;
    // 1 when it cannot be opened or is not a language file (map unchanged).
    int LoadFile(const char* path);
    // The same for a file already in memory.
    int LoadBytes(const uint8_t* data, size_t size);

    // The key itself when the map is absent or empty; the text when the key
    // is present; otherwise null.
    const char* Find(const char* key) const;
    // Find, or the key itself when that gives null.
    const char* Get(const char* key) const;

    // Resolves the backslash escapes of a language-file text.
    static std::string Unescape(const std::string& text);

private:
    void AddPairs(const std::string& text);

    std::unique_ptr<std::map<std::string, std::string>> map_;
};

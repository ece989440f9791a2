#pragma once
// The key sources last used - the default ones (HKCU main key "KeyMode") and
// those of each image (HKCU main key\PasswordTypes, value named by the image
// path) - as KeyModeRecord binary values.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "volume/settings/registry_layer.h"

namespace cv::volume {

// Key sources of a key (KeyModeFlags).
enum KeyModeFlags : uint32_t {
    kKeyModePassword = 1,
    kKeyModeTokenObject = 2,
    kKeyModeKeyFile = 4,
};

#pragma pack(push, 1)
// The fixed head of a KeyModeRecord. The key file path follows it with its
// terminating zero and three spare zero bytes (4 zero bytes without a key
// file), so a record is 40 bytes, or 40 + path length with a path.
struct KeyModeRecordHead {
    uint32_t flags;       // KeyModeFlags
    char objectName[32];  // token object name; no terminator when it fills all 32 bytes
};
#pragma pack(pop)
static_assert(sizeof(KeyModeRecordHead) == 36);

inline constexpr size_t kKeyModeRecordMinSize = 40;

class KeyModeSetting {
public:
    // Builds the record; an object name longer than 32 bytes is cut to 32.
    void Build(uint32_t flags, const char* objectName, const char* keyFilePath);
    void Clear() { record_.clear(); }

    // Writes the record as REG_BINARY (nothing when empty: 0).
    uint32_t Write(Hive root, std::string_view subkey, std::string_view valueName) const;
    uint32_t SaveForImage(std::string_view imagePath) const;
    uint32_t SaveAsDefault() const;

    // Takes a record's bytes; false (and empty) when it is shorter than 40
    // bytes or its key file path has no terminator.
    bool Assign(std::vector<uint8_t> record);
    // Reads a record; false (and empty) when it is missing, not binary or
    // not a record Assign takes.
    bool Read(Hive root, std::string_view subkey, std::string_view valueName);
    bool LoadForImage(std::string_view imagePath);
    bool LoadDefault();

    bool empty() const { return record_.empty(); }
    // The record's bytes; null when empty.
    const uint8_t* data() const { return record_.empty() ? nullptr : record_.data(); }
    size_t size() const { return record_.size(); }

    uint32_t Flags() const;
    std::string ObjectName() const;
    std::string KeyFilePath() const;

private:
    std::vector<uint8_t> record_;
};

// The folder of the last key file chosen: HKCU main key "LastKeyDir".
std::string GetLastKeyDir();
uint32_t SetLastKeyDir(std::string_view folder);

}  // namespace cv::volume

#pragma once
// The permanent images: images mounted at every start of the management
// program, kept as binary values "Image_0", "Image_1", ... under HKLM main
// key\PermanentImages (changed by root only).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cv::volume {

#pragma pack(push, 1)
// The fixed part of a permanent entry's value; the image path follows with
// its terminating zero, then the key file path with its zero when key-mode
// bit 2 (the key file) is set.
struct PermanentInfoHead {
    uint32_t tag;          // kPermanentInfoTag (written; readers ignore it)
    uint8_t readOnly;      // the disk is mounted read-only
    char mountPoint[256];  // "X:" or a folder, zero-terminated
    uint8_t reserved1[3];
    uint32_t keyMode;  // KeyModeFlags
    uint8_t reserved2[4];
    uint64_t size;        // size of the disk in bytes
    char objectName[32];  // token object name, zero-terminated
};
#pragma pack(pop)
static_assert(sizeof(PermanentInfoHead) == 312);

inline constexpr uint32_t kPermanentInfoTag = 0xFFAA0004;
inline constexpr const char* kPermanentImagesKey = "SOFTWARE\\Orvanta\\Cryvane\\PermanentImages";
inline constexpr uint32_t kMaxPermanentEntry = 99999;

// One permanent image: the value's bytes, and the lengths of its two paths
// with their terminators (keyFileLength 0 without a key file).
class PermanentInfo {
public:
    PermanentInfo(std::vector<uint8_t> value, uint32_t imagePathLength, uint32_t keyFileLength);

    PermanentInfoHead head() const;
    std::string MountPoint() const { return head().mountPoint; }
    std::string ObjectName() const { return head().objectName; }
    std::string ImagePath() const;
    std::string KeyFilePath() const;
    uint32_t imagePathLength() const { return imagePathLength_; }
    uint32_t keyFileLength() const { return keyFileLength_; }
    // The bytes stored as the registry value.
    const std::vector<uint8_t>& value() const { return value_; }

private:
    std::vector<uint8_t> value_;
    uint32_t imagePathLength_;
    uint32_t keyFileLength_;
};

// A new record, or null (logged) when a text does not fit its field: a mount
// point of 256 bytes or more, or an object name of 32 bytes or more. The key
// file path is kept only with key-mode bit 2.
std::unique_ptr<PermanentInfo> PackPermanentInfo(bool readOnly, std::string_view mountPoint, uint32_t keyMode,
                                                 uint64_t size, std::string_view imagePath,
                                                 std::string_view keyFilePath, std::string_view objectName);

// The record stored as value, or null when it is damaged: 312 bytes or
// fewer, an unterminated mount point or object name, an image path shorter
// than 4 characters, bytes beyond the paths, or key-mode bit 2 without a key
// file path of at least 4 characters.
std::unique_ptr<PermanentInfo> ParsePermanentInfo(std::vector<uint8_t> value);

// Writes the record under the value name; a Win32 error.
uint32_t SetPermanentInfo(std::string_view valueName, const PermanentInfo& record);

// Reads an entry. Missing or empty: null. A damaged entry (see
// ParsePermanentInfo) or one that is not REG_BINARY is logged, deleted and
// read as null.
std::unique_ptr<PermanentInfo> GetPermanentInfo(std::string_view valueName);

// Adds the record's image to the list (replacing its entry when it has one)
// or removes it. Reads every entry up to the highest number, drops damaged
// entries and duplicates, and numbers the rest again from 0 without gaps; an
// entry moves by first writing it under its new number and only then
// deleting the old value, so neither a failure nor a crash loses one.
// The first Win32 error met, 0 on success.
uint32_t SetPermanentState(bool permanent, const PermanentInfo& record);

// True when an entry of the list names the image (the same file).
bool IsPermanentImage(std::string_view imagePath);

// "Image_" followed by n in decimal; false for n above 99999.
bool MakePermanentEntryName(uint32_t n, std::string& name);

// The numbers of the "Image_n" values present, ascending.
std::vector<uint32_t> PermanentEntryNumbers();

}  // namespace cv::volume

/*
 * Encodes each permanent image entry as one binary value under kPermanentImagesKey in the
 * LocalMachine hive: a fixed PermanentInfoHead, the image path with its terminator, then the key
 * file path with its terminator. PackPermanentInfo builds such a value from fields and
 * ParsePermanentInfo checks stored bytes through ParseValue; both return a PermanentInfo that
 * keeps the bytes with the two lengths, terminators included, which its accessors use to slice out
 * the paths. GetPermanentInfo deletes any stored value it cannot parse.
 */
#include "volume/settings/permanent_info.h"

#include <cstring>

#include "platform/base/win32_errors.h"
#include "volume/helpers/program_context.h"
#include "volume/settings/key_mode_setting.h"
#include "volume/settings/registry_layer.h"

namespace cv::volume {
namespace {

constexpr size_t kHeadSize = sizeof(PermanentInfoHead);
constexpr size_t kMinPathLength = 4;

// The length with terminator of the text starting at offset, or 0 when it
// has no terminator before the end.
size_t TerminatedLength(const std::vector<uint8_t>& bytes, size_t offset) {
    // An offset at or past the end gives 0, as for a value that ends right after the image path's
    // terminator.
    if (offset >= bytes.size()) return 0;
    const void* zero = std::memchr(bytes.data() + offset, 0, bytes.size() - offset);
    return zero == nullptr ? 0 : static_cast<const uint8_t*>(zero) - (bytes.data() + offset) + 1;
}

bool FieldTerminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

// The path lengths of a stored value, or false when it is damaged.
bool ParseValue(const std::vector<uint8_t>& value, uint32_t& imageLength, uint32_t& keyFileLength) {
    if (value.size() <= kHeadSize) return false;
    PermanentInfoHead head;
    std::memcpy(&head, value.data(), kHeadSize);
    // Both fixed text fields must hold a zero inside their arrays, so any reader of the head finds
    // a terminator within them.
    if (!FieldTerminated(head.mountPoint, sizeof head.mountPoint) ||
        !FieldTerminated(head.objectName, sizeof head.objectName)) {
        return false;
    }
    const size_t image = TerminatedLength(value, kHeadSize);
    const size_t keyFile = TerminatedLength(value, kHeadSize + image);
    // The lengths include the terminator: an image path of 4 characters gives 5 and passes, one of
    // 3 gives 4 and fails.
    if (image < kMinPathLength + 1) return false;
    // The texts must fill the value exactly; trailing bytes after the second terminator, or a
    // second text without a terminator (length 0), leave bytes unaccounted for and reject the
    // value.
    if (kHeadSize + image + keyFile != value.size()) return false;
    // The 4-character minimum applies to the key file path only when the key-file bit is set;
    // without the bit a stored path of any length, or none, passes.
    if ((head.keyMode & kKeyModeKeyFile) && keyFile < kMinPathLength + 1) return false;
    imageLength = uint32_t(image);
    keyFileLength = uint32_t(keyFile);
    return true;
}

}  // namespace

PermanentInfo::PermanentInfo(std::vector<uint8_t> value, uint32_t imagePathLength, uint32_t keyFileLength)
    : value_(std::move(value)), imagePathLength_(imagePathLength), keyFileLength_(keyFileLength) {}

PermanentInfoHead PermanentInfo::head() const {
    PermanentInfoHead head;
    // Both PackPermanentInfo and ParseValue ensure value_ holds at least kHeadSize bytes before a
    // PermanentInfo is made from it.
    std::memcpy(&head, value_.data(), kHeadSize);
    return head;
}

std::string PermanentInfo::ImagePath() const {
    // The stored length counts the terminator, hence the minus one.
    return std::string(reinterpret_cast<const char*>(value_.data() + kHeadSize), imagePathLength_ - 1);
}

std::string PermanentInfo::KeyFilePath() const {
    if (keyFileLength_ == 0) return {};
    return std::string(reinterpret_cast<const char*>(value_.data() + kHeadSize + imagePathLength_), keyFileLength_ - 1);
}

std::unique_ptr<PermanentInfo> PackPermanentInfo(bool readOnly, std::string_view mountPoint, uint32_t keyMode,
                                                 uint64_t size, std::string_view imagePath,
                                                 std::string_view keyFilePath, std::string_view objectName) {
    PermanentInfoHead head{};
    // Using >= leaves room for a terminator in each fixed field, so a packed head meets
    // ParseValue's field checks.
    if (mountPoint.size() >= sizeof head.mountPoint || objectName.size() >= sizeof head.objectName) {
        CV_LOG(ProgramLogger(), "PackPermanentInfo: the mount point or object name is too long\n");
        return nullptr;
    }
    head.tag = kPermanentInfoTag;
    head.readOnly = readOnly ? 1 : 0;
    std::memcpy(head.mountPoint, mountPoint.data(), mountPoint.size());
    head.keyMode = keyMode;
    head.size = size;
    std::memcpy(head.objectName, objectName.data(), objectName.size());
    const bool withKeyFile = (keyMode & kKeyModeKeyFile) != 0;
    std::vector<uint8_t> value(kHeadSize);
    std::memcpy(value.data(), &head, kHeadSize);
    value.insert(value.end(), imagePath.begin(), imagePath.end());
    value.push_back(0);
    // Without the key-file bit keyFilePath is ignored and the value ends at the image path's
    // terminator.
    if (withKeyFile) {
        value.insert(value.end(), keyFilePath.begin(), keyFilePath.end());
        value.push_back(0);
    }
    return std::make_unique<PermanentInfo>(std::move(value), uint32_t(imagePath.size() + 1),
                                           withKeyFile ? uint32_t(keyFilePath.size() + 1) : 0);
}

uint32_t SetPermanentInfo(std::string_view valueName, const PermanentInfo& record) {
    return WriteRegistryValue(Hive::LocalMachine, kPermanentImagesKey, valueName, reg::kBinary, record.value().data(),
                              record.value().size());
}

std::unique_ptr<PermanentInfo> GetPermanentInfo(std::string_view valueName) {
    uint32_t type = reg::kNone;
    std::vector<uint8_t> value = ReadRegistryBinary(Hive::LocalMachine, kPermanentImagesKey, valueName, &type);
    // An empty read returns nullptr without deleting anything.
    if (value.empty()) return nullptr;
    const std::string name(valueName);
    if (value.size() <= kHeadSize) {
        CV_LOG(ProgramLogger(), "Invalid permanent info size. Delete the entry: %s.\n", name.c_str());
        DeleteRegistryValue(Hive::LocalMachine, kPermanentImagesKey, valueName);
        return nullptr;
    }
    // A value of any type but binary counts as damaged and is deleted like one that fails parsing.
    std::unique_ptr<PermanentInfo> record = type == reg::kBinary ? ParsePermanentInfo(std::move(value)) : nullptr;
    if (!record) {
        CV_LOG(ProgramLogger(), "Invalid permanent info. Delete the entry: %s.\n", name.c_str());
        DeleteRegistryValue(Hive::LocalMachine, kPermanentImagesKey, valueName);
    }
    return record;
}

std::unique_ptr<PermanentInfo> ParsePermanentInfo(std::vector<uint8_t> value) {
    uint32_t imageLength = 0;
    uint32_t keyFileLength = 0;
    if (!ParseValue(value, imageLength, keyFileLength)) return nullptr;
    return std::make_unique<PermanentInfo>(std::move(value), imageLength, keyFileLength);
}

bool MakePermanentEntryName(uint32_t n, std::string& name) {
    // A refused n leaves name unchanged; n = 3 gives "Image_3".
    if (n > kMaxPermanentEntry) return false;
    name = "Image_" + std::to_string(n);
    return true;
}

}  // namespace cv::volume

/*
 * Holds one key-mode record as raw bytes in record_, built from fields by Build or taken from a
 * registry binary value through Read and Assign, and the accessors decode the 36-byte head and the
 * trailing path from those bytes. Assign is the single gate for stored bytes: a record either
 * passes its checks or leaves the object empty, so the accessors see only an empty record or one
 * with a zero byte after the head. Records live in the CurrentUser hive, either as kMainKey value
 * "KeyMode" or as a value named by the image path under the PasswordTypes subkey.
 */
#include "volume/settings/key_mode_setting.h"

#include <cstring>

#include "platform/base/win32_errors.h"

namespace cv::volume {
namespace {

const std::string kPasswordTypesKey = std::string(kMainKey) + "\\PasswordTypes";

}  // namespace

void KeyModeSetting::Build(uint32_t flags, const char* objectName, const char* keyFilePath) {
    const size_t pathLength = keyFilePath != nullptr ? std::strlen(keyFilePath) : 0;
    // Zero-filling supplies the path's terminator and the three spare bytes: a 10-byte path gives
    // 50 bytes, with the path at 36..45 and zeros at 46..49.
    record_.assign(kKeyModeRecordMinSize + pathLength, 0);
    KeyModeRecordHead head{};
    head.flags = flags;
    if (objectName != nullptr) std::memcpy(head.objectName, objectName, strnlen(objectName, sizeof head.objectName));
    std::memcpy(record_.data(), &head, sizeof head);
    if (pathLength != 0) std::memcpy(record_.data() + sizeof head, keyFilePath, pathLength);
}

uint32_t KeyModeSetting::Write(Hive root, std::string_view subkey, std::string_view valueName) const {
    if (record_.empty()) return win32::kSuccess;
    return WriteRegistryValue(root, subkey, valueName, reg::kBinary, record_.data(), record_.size());
}

uint32_t KeyModeSetting::SaveForImage(std::string_view imagePath) const {
    return Write(Hive::CurrentUser, kPasswordTypesKey, imagePath);
}

uint32_t KeyModeSetting::SaveAsDefault() const { return Write(Hive::CurrentUser, kMainKey, "KeyMode"); }

bool KeyModeSetting::Assign(std::vector<uint8_t> record) {
    const size_t head = sizeof(KeyModeRecordHead);
    // Any zero byte after the head counts, and with at least 40 bytes there are always at least 4
    // bytes to search.
    const bool valid =
        record.size() >= kKeyModeRecordMinSize && std::memchr(record.data() + head, 0, record.size() - head) != nullptr;
    record_ = valid ? std::move(record) : std::vector<uint8_t>();
    return valid;
}

bool KeyModeSetting::Read(Hive root, std::string_view subkey, std::string_view valueName) {
    uint32_t type = reg::kNone;
    std::vector<uint8_t> data = ReadRegistryBinary(root, subkey, valueName, &type);
    // A value of another type is emptied here, so Assign refuses it as shorter than 40 bytes.
    if (type != reg::kBinary) data.clear();
    return Assign(std::move(data));
}

bool KeyModeSetting::LoadForImage(std::string_view imagePath) {
    return Read(Hive::CurrentUser, kPasswordTypesKey, imagePath);
}

bool KeyModeSetting::LoadDefault() { return Read(Hive::CurrentUser, kMainKey, "KeyMode"); }

uint32_t KeyModeSetting::Flags() const {
    KeyModeRecordHead head{};
    // An empty record reports flags 0; memcpy copies the head out of the byte buffer, which need
    // not be aligned.
    if (!record_.empty()) std::memcpy(&head, record_.data(), sizeof head);
    return head.flags;
}

std::string KeyModeSetting::ObjectName() const {
    if (record_.empty()) return {};
    const auto* name = reinterpret_cast<const char*>(record_.data() + offsetof(KeyModeRecordHead, objectName));
    // strnlen stops at 32 because a name that fills the field has no terminator.
    return std::string(name, strnlen(name, sizeof(KeyModeRecordHead::objectName)));
}

std::string KeyModeSetting::KeyFilePath() const {
    if (record_.empty()) return {};
    // Read guarantees a terminator after the head.
    return reinterpret_cast<const char*>(record_.data() + sizeof(KeyModeRecordHead));
}

std::string GetLastKeyDir() { return ReadRegistryString(Hive::CurrentUser, kMainKey, "LastKeyDir"); }

uint32_t SetLastKeyDir(std::string_view folder) {
    return WriteRegistryString(Hive::CurrentUser, kMainKey, "LastKeyDir", folder);
}

}  // namespace cv::volume

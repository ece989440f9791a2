/*
 * Implements the Key API on the hive store. Each read loads a fresh copy of the hive and walks to
 * the key. Each change goes through UpdateHive, whose callback edits the loaded tree and returns
 * the result. A Key holds only its hive and path, so each call finds its key again and gets 2 if
 * another process has removed it since. Arguments are checked before the hive is touched. The
 * typed getters and setters only convert between native values and the raw bytes used by
 * QueryValue and SetValue.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/base/win32_errors.h"
#include "platform/registry/hive_store.h"

namespace cv::reg {

using detail::KeyNode;

namespace {

// Joins without doubled separators: base "SOFTWARE" with "App" gives "SOFTWARE\App", and an empty
// base, the hive root, gives relative unchanged. relative is validated later, when Open or Create
// splits the result.
std::string JoinRelative(const std::string& base, std::string_view relative) {
    if (base.empty()) {
        return std::string(relative);
    }
    if (relative.empty()) {
        return base;
    }
    return base + '\\' + std::string(relative);
}

// Runs read on the key at path in a fresh copy of the hive.
template <typename Read>
uint32_t WithKey(Hive hive, const std::string& path, Read read) {
    std::vector<std::string> parts;
    // A bad path fails with 87 before the hive file is read.
    if (uint32_t error = detail::SplitKeyPath(path, parts)) {
        return error;
    }
    KeyNode root;
    if (uint32_t error = detail::ReadHive(hive, root)) {
        return error;
    }
    // Reading never creates keys; a missing key gives 2 without calling read.
    KeyNode* node = detail::WalkKeyPath(root, parts, false);
    return node != nullptr ? read(*node) : win32::kFileNotFound;
}

// Applies change to the existing key at path and saves the hive.
template <typename Change>
uint32_t ChangeKey(Hive hive, const std::string& path, Change change) {
    std::vector<std::string> parts;
    if (uint32_t error = detail::SplitKeyPath(path, parts)) {
        return error;
    }
    // A nonzero result from the callback, such as 2 for a key removed since it was opened, leaves
    // the file unchanged.
    return detail::UpdateHive(hive, [&](KeyNode& root) -> uint32_t {
        KeyNode* node = detail::WalkKeyPath(root, parts, false);
        return node != nullptr ? change(*node) : win32::kFileNotFound;
    });
}

template <typename T>
uint32_t GetFixed(const Key& key, std::string_view name, uint32_t type, T& out) {
    Value value;
    if (uint32_t error = key.QueryValue(name, value)) {
        return error;
    }
    // A value of another type, or a dword of 3 bytes, gives 13 instead of being copied.
    if (value.type != type || value.data.size() != sizeof(T)) {
        return win32::kInvalidData;
    }
    // Stored little-endian, which is also this machine's order.
    std::memcpy(&out, value.data.data(), sizeof(T));
    return win32::kSuccess;
}

template <typename T>
uint32_t SetFixed(const Key& key, std::string_view name, uint32_t type, T value) {
    // Stores the value's own bytes in this machine's order, so SetDword with 42 stores 2a 00 00
    // 00.
    return key.SetValue(name, type, &value, sizeof value);
}

}  // namespace

// Checks write and search permission on the folder using the effective user and group IDs
// (AT_EACCESS).
bool MayWriteHive(Hive hive) {
    std::filesystem::path folder = detail::HivePath(hive).parent_path();
    // The loop climbs to the nearest existing folder and stops at the root, whose parent is
    // itself. An error while checking counts as absent, so the climb continues past it.
    std::error_code error;
    while (!std::filesystem::exists(folder, error) && folder.has_relative_path()) folder = folder.parent_path();
    // The rewrite makes a temporary file beside the hive and renames it over.
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

uint32_t Key::Open(Hive hive, std::string_view path, Key& out) {
    std::vector<std::string> parts;
    if (uint32_t error = detail::SplitKeyPath(path, parts)) {
        return error;
    }
    std::string joined = detail::JoinKeyPath(parts);
    // The read callback does nothing: the call only proves the key exists, returning 2 or a hive
    // error when it does not.
    if (uint32_t error = WithKey(hive, joined, [](KeyNode&) { return win32::kSuccess; })) {
        return error;
    }
    // The stored path is the caller's spelling with any trailing backslash dropped, not the case
    // stored in the hive.
    out = Key(hive, std::move(joined));
    return win32::kSuccess;
}

uint32_t Key::Create(Hive hive, std::string_view path, Key& out) {
    // Most creates find the key already there: spare the rewrite then.
    if (Open(hive, path, out) == win32::kSuccess) {
        return win32::kSuccess;
    }
    std::vector<std::string> parts;
    if (uint32_t error = detail::SplitKeyPath(path, parts)) {
        return error;
    }
    // Walking with create happens inside the locked update, so a key made by another process since
    // Open is found rather than added twice.
    uint32_t error = detail::UpdateHive(hive, [&](KeyNode& root) {
        detail::WalkKeyPath(root, parts, true);
        return win32::kSuccess;
    });
    if (error == win32::kSuccess) {
        out = Key(hive, detail::JoinKeyPath(parts));
    }
    return error;
}

uint32_t Key::DeleteTree(Hive hive, std::string_view path) {
    std::vector<std::string> parts;
    if (uint32_t error = detail::SplitKeyPath(path, parts)) {
        return error;
    }
    if (parts.empty()) {
        return win32::kInvalidParameter;  // the hive itself is not a key to delete
    }
    // The leaf is matched case-insensitively in its parent, so deleting "App" also removes a key
    // stored as "app".
    const std::string leaf = parts.back();
    parts.pop_back();
    return detail::UpdateHive(hive, [&](KeyNode& root) {
        KeyNode* parent = detail::WalkKeyPath(root, parts, false);
        // A missing parent and a missing leaf both give 2, and nothing is written.
        return parent != nullptr && parent->RemoveChild(leaf) ? win32::kSuccess : win32::kFileNotFound;
    });
}

uint32_t Key::OpenSubKey(std::string_view relative, Key& out) const {
    // The joined path is validated again by Open, so an invalid relative part gives 87.
    return Open(hive_, JoinRelative(path_, relative), out);
}

uint32_t Key::CreateSubKey(std::string_view relative, Key& out) const {
    return Create(hive_, JoinRelative(path_, relative), out);
}

uint32_t Key::QueryValue(std::string_view name, Value& out) const {
    if (!detail::IsValidValueName(name)) {
        return win32::kInvalidParameter;
    }
    // out is written only when the value exists.
    return WithKey(hive_, path_, [&](KeyNode& node) {
        const Value* value = node.FindValue(name);
        if (value == nullptr) {
            return win32::kFileNotFound;
        }
        out = *value;
        return win32::kSuccess;
    });
}

uint32_t Key::SetValue(std::string_view name, uint32_t type, const void* data, size_t size) const {
    // A null pointer is allowed only with size 0, which stores empty data.
    if (!detail::IsValidValueName(name) || (data == nullptr && size != 0)) {
        return win32::kInvalidParameter;
    }
    const auto* bytes = static_cast<const uint8_t*>(data);
    // The bytes are copied before the hive is locked. The key must already exist, because SetValue
    // never creates it.
    std::vector<uint8_t> copy(bytes, bytes + size);
    return ChangeKey(hive_, path_, [&](KeyNode& node) {
        node.PutValue(name, type, std::move(copy));
        return win32::kSuccess;
    });
}

uint32_t Key::SetValues(const std::vector<Value>& values) const {
    // Every name is checked before the update starts, which is what makes the call all or none.
    for (const Value& value : values) {
        if (!detail::IsValidValueName(value.name)) {
            return win32::kInvalidParameter;
        }
    }
    return ChangeKey(hive_, path_, [&](KeyNode& node) {
        // A name listed twice is stored once: it takes the later data and sits in the first one's
        // place.
        for (const Value& value : values) node.PutValue(value.name, value.type, value.data);
        return win32::kSuccess;
    });
}

uint32_t Key::DeleteValue(std::string_view name) const {
    if (!detail::IsValidValueName(name)) {
        return win32::kInvalidParameter;
    }
    return ChangeKey(hive_, path_,
                     [&](KeyNode& node) { return node.RemoveValue(name) ? win32::kSuccess : win32::kFileNotFound; });
}

uint32_t Key::GetDword(std::string_view name, uint32_t& out) const { return GetFixed(*this, name, kDword, out); }

uint32_t Key::GetQword(std::string_view name, uint64_t& out) const { return GetFixed(*this, name, kQword, out); }

uint32_t Key::GetString(std::string_view name, std::string& out) const {
    Value value;
    if (uint32_t error = QueryValue(name, value)) {
        return error;
    }
    if (value.type != kSz && value.type != kExpandSz) {
        return win32::kInvalidData;
    }
    // Bounded by the stored size: a value without terminator ends with its data.
    const auto* text = reinterpret_cast<const char*>(value.data.data());
    out.assign(text, strnlen(text, value.data.size()));
    return win32::kSuccess;
}

uint32_t Key::GetMultiString(std::string_view name, std::vector<std::string>& out) const {
    Value value;
    if (uint32_t error = QueryValue(name, value)) {
        return error;
    }
    if (value.type != kMultiSz) {
        return win32::kInvalidData;
    }
    out.clear();
    const auto* text = reinterpret_cast<const char*>(value.data.data());
    size_t pos = 0;
    // Items are read until an empty one or the end of the data: "a\0bc\0\0" gives a and bc, and a
    // last item without its NUL is still kept.
    while (pos < value.data.size()) {
        const size_t length = strnlen(text + pos, value.data.size() - pos);
        if (length == 0) {
            break;  // the empty string that ends the list
        }
        out.emplace_back(text + pos, length);
        pos += length + 1;
    }
    return win32::kSuccess;
}

uint32_t Key::SetDword(std::string_view name, uint32_t value) const { return SetFixed(*this, name, kDword, value); }

uint32_t Key::SetQword(std::string_view name, uint64_t value) const { return SetFixed(*this, name, kQword, value); }

uint32_t Key::SetString(std::string_view name, std::string_view value, uint32_t type) const {
    // An embedded NUL would silently cut the text when read back.
    if ((type != kSz && type != kExpandSz) || value.find('\0') != std::string_view::npos) {
        return win32::kInvalidParameter;
    }
    std::string data(value);
    // c_str supplies the terminator, so "hi" is stored as 3 bytes.
    return SetValue(name, type, data.c_str(), data.size() + 1);
}

uint32_t Key::SetMultiString(std::string_view name, const std::vector<std::string>& values) const {
    std::string data;
    for (const auto& item : values) {
        // An empty item would end the list early when read back.
        if (item.empty() || item.find('\0') != std::string::npos) {
            return win32::kInvalidParameter;
        }
        data += item;
        data += '\0';
    }
    // The final NUL ends the list: {a, bc} is stored as the six bytes a\0bc\0\0. An empty list is
    // stored as a single NUL, which reads back as an empty list.
    data += '\0';
    return SetValue(name, kMultiSz, data.data(), data.size());
}

uint32_t Key::EnumSubKey(uint32_t index, std::string& name) const {
    // Each call reads the hive again, so changes by other processes between calls can shift
    // indices. Names come back in their stored case.
    return WithKey(hive_, path_, [&](KeyNode& node) {
        if (index >= node.children.size()) {
            return win32::kNoMoreItems;
        }
        name = node.children[index]->name;
        return win32::kSuccess;
    });
}

uint32_t Key::EnumValue(uint32_t index, Value& out) const {
    return WithKey(hive_, path_, [&](KeyNode& node) {
        if (index >= node.values.size()) {
            return win32::kNoMoreItems;
        }
        out = node.values[index];
        return win32::kSuccess;
    });
}

std::string Key::Name() const {
    const size_t slash = path_.rfind('\\');
    // The root key's empty path gives an empty name.
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

}  // namespace cv::reg

/*
 * Implements KeyNode's lookups and edits, plus the path helpers shared by the text parser and the
 * Key API. Every name lookup compares with EqualsNoCase and stops at the first match. New children
 * and values are appended, so stored order is creation order. SplitKeyPath turns a path into
 * validated components for WalkKeyPath to follow from the root, and JoinKeyPath rebuilds the path
 * without a trailing backslash.
 */
#include "platform/registry/hive_tree.h"

#include <algorithm>

#include "platform/base/text.h"
#include "platform/base/win32_errors.h"

namespace cv::reg::detail {

KeyNode* KeyNode::FindChild(std::string_view child) const {
    for (const auto& node : children) {
        if (EqualsNoCase(node->name, child)) {
            return node.get();
        }
    }
    return nullptr;
}

KeyNode& KeyNode::FindOrAddChild(std::string_view child) {
    if (KeyNode* existing = FindChild(child)) {
        return *existing;
    }
    // A new child takes the caller's spelling; later lookups in another case still find it.
    children.push_back(std::make_unique<KeyNode>());
    children.back()->name = std::string(child);
    return *children.back();
}

bool KeyNode::RemoveChild(std::string_view child) {
    auto it = std::find_if(children.begin(), children.end(),
                           [&](const auto& node) { return EqualsNoCase(node->name, child); });
    if (it == children.end()) {
        return false;
    }
    // Erasing the unique_ptr frees the whole subtree below the child.
    children.erase(it);
    return true;
}

Value* KeyNode::FindValue(std::string_view valueName) {
    for (auto& value : values) {
        if (EqualsNoCase(value.name, valueName)) {
            return &value;
        }
    }
    return nullptr;
}

void KeyNode::PutValue(std::string_view valueName, uint32_t type, std::vector<uint8_t> data) {
    // An existing value keeps its place and its stored name; only its type and data change.
    Value* value = FindValue(valueName);
    if (value == nullptr) {
        values.push_back(Value{std::string(valueName), type, {}});
        value = &values.back();
    }
    value->type = type;
    value->data = std::move(data);
}

bool KeyNode::RemoveValue(std::string_view valueName) {
    auto it = std::find_if(values.begin(), values.end(),
                           [&](const Value& value) { return EqualsNoCase(value.name, valueName); });
    if (it == values.end()) {
        return false;
    }
    values.erase(it);
    return true;
}

uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& parts) {
    parts.clear();
    // Only one trailing backslash is dropped: "A\B\" gives A and B, while "A\B\\" leaves an empty
    // last part and fails.
    if (!path.empty() && path.back() == '\\') {
        path.remove_suffix(1);
    }
    // An empty path, or a lone backslash, names the root and gives no parts.
    if (path.empty()) {
        return win32::kSuccess;
    }
    size_t start = 0;
    while (true) {
        const size_t end = path.find('\\', start);
        std::string_view part =
            path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const bool hasControl =
            std::any_of(part.begin(), part.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        // A doubled or leading backslash gives an empty part. Any byte below 0x20, NUL included,
        // is refused.
        if (part.empty() || part.size() > kMaxKeyNameBytes || hasControl) {
            // Clearing parts means a failure never leaves a partial split behind.
            parts.clear();
            return win32::kInvalidParameter;
        }
        parts.emplace_back(part);
        if (end == std::string_view::npos) {
            return win32::kSuccess;
        }
        start = end + 1;
    }
}

std::string JoinKeyPath(const std::vector<std::string>& parts) {
    std::string path;
    for (const auto& part : parts) {
        if (!path.empty()) {
            path += '\\';
        }
        path += part;
    }
    return path;
}

bool IsValidValueName(std::string_view name) {
    return name.size() <= kMaxValueNameBytes && name.find('\0') == std::string_view::npos;
}

// With create set, each missing step is added, so the result is never null. Without it, the first
// missing step gives null.
KeyNode* WalkKeyPath(KeyNode& root, const std::vector<std::string>& parts, bool create) {
    KeyNode* node = &root;
    for (const auto& part : parts) {
        node = create ? &node->FindOrAddChild(part) : node->FindChild(part);
        if (node == nullptr) {
            return nullptr;
        }
    }
    return node;
}

}  // namespace cv::reg::detail

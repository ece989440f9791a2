#pragma once
// In-memory form of one hive: a tree of keys holding values, both kept in
// the order they were created. Names compare case-insensitively.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace cv::reg::detail {

// Windows' limits: a key name component and a value name.
inline constexpr size_t kMaxKeyNameBytes = 255;
inline constexpr size_t kMaxValueNameBytes = 16383;

struct KeyNode {
    std::string name;
    std::vector<Value> values;
    std::vector<std::unique_ptr<KeyNode>> children;

    KeyNode* FindChild(std::string_view child) const;
    KeyNode& FindOrAddChild(std::string_view child);
    bool RemoveChild(std::string_view child);
    Value* FindValue(std::string_view valueName);
    // Replaces the data of an existing value (keeping its place) or appends it.
    void PutValue(std::string_view valueName, uint32_t type, std::vector<uint8_t> data);
    bool RemoveValue(std::string_view valueName);
};

// Splits "A\B\C" into its components; a trailing backslash is tolerated,
// empty or over-long components and control characters give 87.
uint32_t SplitKeyPath(std::string_view path, std::vector<std::string>& parts);
std::string JoinKeyPath(const std::vector<std::string>& parts);
bool IsValidValueName(std::string_view name);

// The key at parts below root; null when missing (and create is false).
KeyNode* WalkKeyPath(KeyNode& root, const std::vector<std::string>& parts, bool create);

}  // namespace cv::reg::detail

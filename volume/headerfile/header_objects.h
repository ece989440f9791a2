#pragma once
// Header backups on the token: objects named "H" followed by the user's name
// of at most 30 characters, holding the same bytes as a backup file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cv::volume {

inline constexpr size_t kHeaderObjectNameMax = 30;
inline constexpr char kHeaderObjectPrefix = 'H';

// "H" + name; none for an empty name, one over 30 characters, or one holding
// a NUL.
std::optional<std::string> HeaderObjectName(std::string_view userName);

// The users' names of the header objects among a token's object names (those
// beginning with "H", without the letter), in the token's order.
std::vector<std::string> HeaderObjectUserNames(const std::vector<std::string>& objectNames);

// The one token present on the configured token device, as the backup and
// restore wizards use it; each call opens the device, requires exactly one
// token, does its operation and closes the device.
class HeaderObjectStore {
public:
    virtual ~HeaderObjectStore() = default;
    virtual bool Exists(const std::string& objectName) = 0;
    virtual bool Write(const std::string& objectName, std::span<const uint8_t> data) = 0;
    virtual bool Read(const std::string& objectName, std::vector<uint8_t>& data) = 0;
    virtual bool List(std::vector<std::string>& objectNames) = 0;
};

// Backs the block up to the object of `userName`; false for a bad name or
// block size, or when the store fails ("Failed to write header to electronic
// key" logged).
bool WriteHeaderObject(HeaderObjectStore& store, std::string_view userName, std::span<const uint8_t> block);

// Reads the object of `userName`; false for a bad name, a failed read
// ("Failed to read header from electronic key" logged) or an object of no
// backup size.
bool ReadHeaderObject(HeaderObjectStore& store, std::string_view userName, std::vector<uint8_t>& block);

}  // namespace cv::volume

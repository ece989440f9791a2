/*
 * Maps a user's name to a token object name by prefixing 'H', and maps back by stripping it. Block
 * length is checked on both write and read, so only backup-sized blocks pass through the store.
 */
#include "volume/headerfile/header_objects.h"

#include "volume/headerfile/header_backup.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {

std::optional<std::string> HeaderObjectName(std::string_view userName) {
    // A NUL is refused because the name is passed on as a std::string.
    if (userName.empty() || userName.size() > kHeaderObjectNameMax || userName.find('\0') != userName.npos) {
        return std::nullopt;
    }
    return kHeaderObjectPrefix + std::string(userName);
}

std::vector<std::string> HeaderObjectUserNames(const std::vector<std::string>& objectNames) {
    std::vector<std::string> names;
    for (const std::string& name : objectNames) {
        // A lone "H" is skipped, since it would give an empty user name.
        if (name.size() > 1 && name.front() == kHeaderObjectPrefix) names.push_back(name.substr(1));
    }
    return names;
}

bool WriteHeaderObject(HeaderObjectStore& store, std::string_view userName, std::span<const uint8_t> block) {
    const std::optional<std::string> name = HeaderObjectName(userName);
    if (!name || !IsHeaderBlockLength(block.size())) return false;
    if (store.Write(*name, block)) return true;
    CV_LOG(ProgramLogger(), "Failed to write header to electronic key\n");
    return false;
}

bool ReadHeaderObject(HeaderObjectStore& store, std::string_view userName, std::vector<uint8_t>& block) {
    block.clear();
    const std::optional<std::string> name = HeaderObjectName(userName);
    if (!name) return false;
    if (!store.Read(*name, block)) {
        // Clearing here keeps a partly read object from reaching the caller.
        block.clear();
        CV_LOG(ProgramLogger(), "Failed to read header from electronic key\n");
        return false;
    }
    // A read that succeeded but holds no valid block length returns false without logging.
    if (IsHeaderBlockLength(block.size())) return true;
    block.clear();
    return false;
}

}  // namespace cv::volume

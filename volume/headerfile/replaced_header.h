#pragma once
// The header a restore replaces, kept beside the image before the restore
// writes: "<image>.old-header.bcp", or "<image>.old-header-<n>.bcp" (n from
// 2) when that name is taken. A backup file like any other (mode 0600, the
// header block alone), so restoring it undoes the restore. It is made
// afresh, never over an existing entry and never through a link, in the
// folder found from the open image (journal_place.h).
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "volume/headerfile/journal_place.h"

namespace cv::volume::detail {

inline constexpr const char* kSavedHeaderInfix = ".old-header";
inline constexpr const char* kSavedHeaderExtension = ".bcp";
// Numbers tried before a save gives up (every name taken).
inline constexpr int kMostSavedHeaders = 1000;

// The name of the nth saved header of an image (n from 1).
std::string SavedHeaderName(std::string_view imageName, int number);

// The number of a saved header's name of the image, if the entry is one.
std::optional<int> ParseSavedHeaderName(std::string_view imageName, std::string_view entry);

// A saved header: its name beside the image and the file it is.
struct SavedHeader {
    std::string name;
    dev_t device = 0;
    ino_t inode = 0;
};

// Saves the block in a new file beside the image; the file and the folder
// synced. A Win32 error; no file stays on failure.
uint32_t SaveReplacedHeader(const JournalPlace& place, std::span<const uint8_t> block, SavedHeader& saved);

// True when a saved header beside the image (a regular file of the user's
// or the image owner's) begins with `start`.
bool SavedHeaderBeginsWith(const JournalPlace& place, std::span<const uint8_t> start, uid_t imageOwner);

// Removes a saved header this restore made, when the entry is still that file.
void RemoveSavedHeader(const JournalPlace& place, const SavedHeader& saved);

}  // namespace cv::volume::detail

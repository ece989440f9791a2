#pragma once
// Where the journal of an image's header rewrites lives: beside the image
// file, in the folder that holds it, named after it. The folder is found
// once from the open image and used through its descriptor.
#include <cstdint>
#include <string>

#include "platform/base/unique_fd.h"

namespace cv::volume::detail {

struct JournalPlace {
    UniqueFd folder;
    std::string imageName;

    std::string JournalName() const;
    std::string TemporaryName() const;
};

// The folder and name of the regular file open as `imageFd`, checked to
// still hold that very file. A Win32 error: 5 for a file that is no regular
// file, 2 for one no longer in a folder (deleted), 206 for a name too long
// to take the journal's suffix.
uint32_t LocateJournal(int imageFd, JournalPlace& out);

// The folder's entries on stable storage; a Win32 error.
uint32_t SyncFolder(int folderFd);

// Removes an entry of the folder and syncs the folder; a Win32 error (0 when
// there was none to remove).
uint32_t RemoveEntry(int folderFd, const std::string& name);

}  // namespace cv::volume::detail

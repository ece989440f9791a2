/*
 * Lists the directory through a new descriptor opened on "." relative to the given one, which also
 * works for an O_PATH descriptor, and stops at the first entry other than "." and "..".
 */
#include "platform/base/empty_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cv {

bool IsEmptyDirectory(int folder, std::error_code& error) {
    const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
    if (dir == nullptr) {
        error = std::error_code(errno, std::system_category());
        // Once fdopendir succeeds it owns the descriptor, so this is the only case where it is
        // closed here.
        if (listing >= 0) ::close(listing);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    }
    ::closedir(dir);
    return empty;
}

}  // namespace cv

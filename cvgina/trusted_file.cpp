#include "cvgina/trusted_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace cv::logon {

namespace {

bool TrustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

}  // namespace

bool IsTrustedFile(const std::filesystem::path& path, std::string& why) {
    if (!path.is_absolute()) {
        why = "not an absolute path: " + path.string();
        return false;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        why = "not a regular file: " + path.string();
        return false;
    }
    if (!TrustedOwner(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        why = "owned by another user or writable by others: " + path.string();
        return false;
    }
    for (auto folder = path.parent_path();; folder = folder.parent_path()) {
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            why = "not a folder: " + folder.string();
            return false;
        }
        const bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (!TrustedOwner(st.st_uid) || (shared && (st.st_mode & S_ISVTX) == 0)) {
            why = "folder owned by another user or writable by others: " + folder.string();
            return false;
        }
        if (folder == folder.parent_path()) return true;
    }
}

}  // namespace cv::logon

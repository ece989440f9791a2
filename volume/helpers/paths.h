#pragma once
// Path helpers shared by the programs. Paths are absolute POSIX paths; a
// folder separator is "/".
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace cv::volume {

// True when both name the same file: the same device and inode when both
// exist (so links and other spellings of one file match), otherwise the same
// path once made absolute and normalised, compared exactly (names on Linux
// are case-sensitive and have no short forms). An empty path matches nothing.
bool IsSamePath(std::string_view a, std::string_view b);

// Creates every folder named by the text before each "/" (the text after the
// last "/" is not created), new ones with `mode` (less the umask). Folders
// that exist are accepted; any other failure returns false with the last
// error set. False for an empty path.
bool CreateDirectoryPath(std::string_view path, mode_t mode = 0777);

// The running program's folder with the file name appended.
std::string MakeModulePath(std::string_view fileName);

// The path itself when it exists, else its nearest existing parent folder
// (what a volume query of a file still to be created looks at); empty when
// nothing of it exists.
std::filesystem::path NearestExistingPath(std::string_view path);

// Size of an open file or block device; 0 on error.
uint64_t GetFileSize64(int fd);
// Size of the file at path, opened for reading while others may read and
// write it; 0 when it cannot be opened.
uint64_t GetFileSizeByName(std::string_view path);

// "hh:mm:ss" for a duration in milliseconds; the hours do not wrap at 24.
std::string FormatElapsedTime(uint64_t milliseconds);

}  // namespace cv::volume

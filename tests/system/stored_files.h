#pragma once
// The files a user keeps on a disk in the road tests of the key dialogs: an
// empty one, a short one and one of many clusters in a folder, written
// once and read back after each operation on the image.
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>

#include "tests/system/text_files.h"

namespace cv::system_test {

struct StoredFile {
    const char* name;
    size_t size;
};
inline constexpr StoredFile kStoredFiles[] = {{"empty", 0}, {"note.txt", 37}, {"photos/large.bin", 3 << 20}};

// A file's bytes, different for each size.
inline std::string ContentOf(const StoredFile& file) {
    std::string bytes(file.size, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char((i * 131 + file.size) >> 3);
    return bytes;
}

inline bool WriteStoredFiles(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder / "photos", error);
    for (const StoredFile& file : kStoredFiles) {
        if (!WriteText(folder / file.name, ContentOf(file))) return false;
    }
    return true;
}

// Whether every file reads back with its bytes.
inline bool StoredFilesIntact(const std::filesystem::path& folder) {
    for (const StoredFile& file : kStoredFiles) {
        if (Text(folder / file.name) != ContentOf(file)) return false;
    }
    return true;
}

}  // namespace cv::system_test

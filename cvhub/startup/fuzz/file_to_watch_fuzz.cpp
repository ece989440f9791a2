// "FileToWatch.txt" is a file anyone who can write the program's folder
// chooses: reading it must never go wrong, and a path it yields is absolute,
// one line, and within the first 255 bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cvhub/startup/file_beat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string why;
    const auto path = cv::hub::WatchedPathFromText(bytes, why);
    if (!path) {
        if (why.empty()) std::abort();
        return 0;
    }
    if (path->empty() || path->front() != '/' || path->size() > 255) std::abort();
    if (path->find_first_of(std::string("\r\n\0", 3)) != std::string::npos) std::abort();
    if (bytes.compare(0, path->size(), *path) != 0) std::abort();
    return 0;
}

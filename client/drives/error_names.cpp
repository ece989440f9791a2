/*
 * Turns a facade status into the name the log shows for it, by looking the status up as an index
 * into a fixed table of names.
 */
#include <iterator>

#include "client/drives/drive_status.h"

namespace cv::volume {

const char* CVirtualDriverErrorName(int status) {
    // The names as the log has always shown them.
    static constexpr const char* kNames[] = {
        "OK",
        "System error",
        "Driver error",
        "Memory shortage",
        "Invalid password",
        "Unsupported algorithm",
        "File name too long",
        "No free letter for drive",
        "Size of file if too big",
        "CreateFileHeader failed",
        "Format error",
        nullptr,
        "Driver memory shortage",
        "Invalid image",
        "Container is on protected disk",
        "File cannot be open",
        "invalid file size",
        "Drive is being unmonted has open files",
        "Acces denied",
        "Invalid parameter",
        "Unsupported",
        "Lock failed",
        "Folder not mounted",
        "Folder is in use",
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        "Random fill failed",
    };
    // A status outside the table, or one whose entry is nullptr, gets "Unknown error". For
    // example, 11 and 24 to 27 hit nullptr entries, and 29 and 30 fall past the table's 29
    // entries.
    const char* name = status >= 0 && status < static_cast<int>(std::size(kNames)) ? kNames[status] : nullptr;
    return name != nullptr ? name : "Unknown error";
}

}  // namespace cv::volume

#pragma once
// The log files of the root daemons (the driver's log, the mount service's
// log): created 0640, as their lines name users' image files and folders;
// never written through a symbolic link; and bounded, since unprivileged
// requests can make lines. A file that would grow past its limit is renamed
// to "<name>.old" (replacing the one before), and the new file begins with a
// line that says so. Each line is one append, so lines stay whole.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace cv {

inline constexpr uint64_t kLogFileLimit = 16u << 20;

// Turns a message into a line in the log's own format (its header first).
using LogLineFormat = std::function<std::string(std::string_view message)>;

// False when the line could not be written.
bool AppendLogLine(const std::filesystem::path& path, std::string_view line, const LogLineFormat& format,
                   uint64_t limit = kLogFileLimit);

}  // namespace cv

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
#include <mutex>
#include <string>
#include <string_view>

namespace cv {

inline constexpr uint64_t kLogFileLimit = 16u << 20;

// Turns a message into a line in the log's own format (its header first).
using LogLineFormat = std::function<std::string(std::string_view message)>;

// A bounded log kept open between lines, for loggers that write often: the
// descriptor serves while the path still names the file it was opened on,
// and the path is opened again once that file was moved aside, removed or
// replaced. One object may be used by several threads.
class BoundedLogFile {
public:
    BoundedLogFile() = default;
    ~BoundedLogFile();
    BoundedLogFile(const BoundedLogFile&) = delete;
    BoundedLogFile& operator=(const BoundedLogFile&) = delete;

    // False when the line could not be written.
    bool Append(const std::filesystem::path& path, std::string_view line, const LogLineFormat& format,
                uint64_t limit = kLogFileLimit);

private:
    // The size of the open file when the path still names it, else opens
    // the path again; -1 when it cannot be opened.
    int64_t SizeOfCurrent(const std::filesystem::path& path);
    void Close();

    std::mutex lock_;
    std::filesystem::path path_;
    int fd_ = -1;
    uint64_t device_ = 0, inode_ = 0;
};

// One line through a file opened for it. False when it could not be written.
bool AppendLogLine(const std::filesystem::path& path, std::string_view line, const LogLineFormat& format,
                   uint64_t limit = kLogFileLimit);

}  // namespace cv

#include "platform/kernel/nt_path.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/text.h"

namespace cv::kernel {

bool NtPathToPosix(std::u16string_view ntPath, std::string& posixPath) {
    std::string path;
    if (!cv::Utf16ToUtf8(ntPath, path)) {
        return false;
    }
    for (std::string_view prefix : {std::string_view("\\??\\"), std::string_view("\\DosDevices\\")}) {
        if (path.size() > prefix.size() && cv::EqualsNoCase(std::string_view(path).substr(0, prefix.size()), prefix)) {
            std::string rest = path.substr(prefix.size());
            if (rest.empty() || rest.front() != '/' || rest.find('\0') != std::string::npos) {
                return false;
            }
            posixPath = std::move(rest);
            return true;
        }
    }
    return false;
}

bool AppendToFile(std::u16string_view ntPath, std::string_view bytes) {
    std::string path;
    if (!NtPathToPosix(ntPath, path)) {
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    return written == static_cast<ssize_t>(bytes.size());
}

}  // namespace cv::kernel

#include "platform/kernel/nt_path.h"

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
            // An embedded NUL would make the string longer than the path a C-string call sees, so
            // it is refused.
            if (rest.empty() || rest.front() != '/' || rest.find('\0') != std::string::npos) {
                return false;
            }
            posixPath = std::move(rest);
            return true;
        }
    }
    return false;
}

}  // namespace cv::kernel

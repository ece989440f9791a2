// Whether an image file may be named in the automatic-mount list.
#include <sys/stat.h>

#include "cvhub/automount/automount_list.h"
#include "platform/base/win32_errors.h"
#include "platform/files/share_file.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {

bool IsReadableImageFile(const std::string& path) {
    struct stat info {};
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        CV_LOG(volume::ProgramLogger(), "Automount: <%s> is not a readable image file\n", path.c_str());
        return false;
    }
    // Without sharing: an image a disk holds open (mounted) is refused.
    files::File file;
    if (const uint32_t error =
            files::File::Open(path, files::kRead, files::kShareNone, files::Disposition::kOpenExisting, file);
        error != win32::kSuccess) {
        CV_LOG(volume::ProgramLogger(), "Automount: <%s> cannot be opened: %u\n", path.c_str(), error);
        return false;
    }
    char head[10];
    size_t done = 0;
    return file.ReadAt(0, head, sizeof(head), &done) == win32::kSuccess && done == sizeof(head);
}

}  // namespace cv::hub

#include "widgets/folder_opener.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>

#include "volume/helpers/program_context.h"

namespace cv::volume {

bool OpenFolder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec) ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)))) {
        CV_LOG(ProgramLogger(), "The folder cannot be opened: %s\n", folder.c_str());
        return false;
    }
    return true;
}

}  // namespace cv::volume

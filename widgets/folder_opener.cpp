/*
 * Hands an existing local directory to the desktop's opener as a file URL. Any other path is
 * logged and reported in an error box that names it, and the call returns false.
 */
#include "widgets/folder_opener.h"

#include <QString>
#include <QUrl>

#include <filesystem>

#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "widgets/desktop_opener.h"

namespace cv::volume {

bool OpenFolder(const std::string& folder) {
    std::error_code ec;
    // Passing the error code keeps a failed status query from throwing; such a path then counts as
    // missing, as an empty one does.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        CV_LOG(ProgramLogger(), "The folder cannot be opened: %s\n", folder.c_str());
        ShowErrorMessage(TextWithTarget("STR_FOLDER_MISSING", folder));
        return false;
    }
    return OpenOnDesktop(QUrl::fromLocalFile(QString::fromStdString(folder)), "STR_FOLDER_NOT_OPENED", folder);
}

}  // namespace cv::volume

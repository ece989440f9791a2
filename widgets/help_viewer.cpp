#include "widgets/help_viewer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>

#include "volume/helpers/help_location.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {

bool ShowHtmlHelp(QWidget*, std::string_view helpFile, std::string_view topic, int command) {
    const std::filesystem::path page = HelpTopicPath(helpFile, topic, command);
    std::error_code ec;
    if (!std::filesystem::is_regular_file(page, ec) ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())))) {
        CV_LOG(ProgramLogger(), "Help page cannot be shown: %s\n", page.c_str());
        return false;
    }
    return true;
}

}  // namespace cv::volume

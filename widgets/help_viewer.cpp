/*
 * Resolves a help page from the help folder, topic and command, checks that it is a regular file,
 * and passes it to the desktop's opener as a file URL. A missing page is logged and reported in an
 * error box naming its path.
 */
#include "widgets/help_viewer.h"

#include <QString>
#include <QUrl>

#include <filesystem>
#include <string>

#include "volume/helpers/help_location.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"
#include "widgets/desktop_opener.h"

namespace cv::volume {

bool ShowHtmlHelp(QWidget*, std::string_view helpFile, std::string_view topic, int command) {
    const std::filesystem::path page = HelpTopicPath(helpFile, topic, command);
    std::error_code ec;
    // A directory, or a path whose status cannot be read, counts as missing too; the error code
    // keeps a failed query from throwing.
    if (!std::filesystem::is_regular_file(page, ec)) {
        CV_LOG(ProgramLogger(), "Help page cannot be shown: %s\n", page.c_str());
        ShowErrorMessage(TextWithTarget("STR_HELP_MISSING", page.string()));
        return false;
    }
    return OpenOnDesktop(QUrl::fromLocalFile(QString::fromStdString(page.string())), "STR_HELP_NOT_OPENED",
                         page.string());
}

}  // namespace cv::volume

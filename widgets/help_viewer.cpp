#include "widgets/help_viewer.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <string>

#include "volume/helpers/help_location.h"
#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {
namespace {

// The language text of the key with the page's path in place of its "%s".
std::string TextWithPage(const char* key, const std::filesystem::path& page) {
    std::string text = ProgramTextMap().Get(key);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, page.string());
    return text;
}

}  // namespace

bool ShowHtmlHelp(QWidget*, std::string_view helpFile, std::string_view topic, int command) {
    const std::filesystem::path page = HelpTopicPath(helpFile, topic, command);
    std::error_code ec;
    const bool present = std::filesystem::is_regular_file(page, ec);
    if (present && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())))) return true;
    CV_LOG(ProgramLogger(), "Help page cannot be shown: %s\n", page.c_str());
    ShowErrorMessage(TextWithPage(present ? "STR_HELP_NOT_OPENED" : "STR_HELP_MISSING", page));
    return false;
}

}  // namespace cv::volume

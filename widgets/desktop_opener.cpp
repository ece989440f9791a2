// Handing a page, a folder or a web address to the desktop.
#include "widgets/desktop_opener.h"

#include <QDesktopServices>
#include <QUrl>

#include "volume/helpers/message_boxes.h"
#include "volume/helpers/program_context.h"

namespace cv::volume {

// Only the first "%s" is replaced, and text without one comes back unchanged. With "Cannot open
// %s" and "/tmp", the result is "Cannot open /tmp".
std::string TextWithTarget(const char* key, const std::string& target) {
    std::string text = ProgramTextMap().Get(key);
    if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, target);
    return text;
}

// The log names the URL, while the error box names shown, the form the user knows.
bool OpenOnDesktop(const QUrl& url, const char* notOpenedKey, const std::string& shown) {
    if (QDesktopServices::openUrl(url)) return true;
    CV_LOG(ProgramLogger(), "Nothing on this desktop opens %s\n", url.toString().toUtf8().constData());
    ShowErrorMessage(TextWithTarget(notOpenedKey, shown));
    return false;
}

}  // namespace cv::volume

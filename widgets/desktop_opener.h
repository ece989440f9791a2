#pragma once
// Handing a page, a folder or a web address to the desktop (its opener of
// URLs: xdg-open, or the handler the desktop registered). The one way the
// programs open something outside themselves, so that where nothing can open
// it the user is told why, never only the log or stderr.
#include <string>

class QUrl;

namespace cv::volume {

// The language text of key with target in place of its "%s".
std::string TextWithTarget(const char* key, const std::string& target);

// Opens url; false (logged, and told in an error box with notOpenedKey's
// text naming `shown`) when nothing on this desktop opens it.
bool OpenOnDesktop(const QUrl& url, const char* notOpenedKey, const std::string& shown);

}  // namespace cv::volume

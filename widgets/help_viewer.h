#pragma once
// Opening the help: a page of the HTML help folder beside the program, shown
// by the desktop's opener for web pages.
#include <string_view>

class QWidget;

namespace cv::volume {

// Opens topic ("4.2.html"), or the table of contents for command 11 or no
// topic, of the help folder helpFile (the language text of "STR_HELP_FILE").
// False (logged, and told in an error box) when the page is missing or
// nothing can open it.
bool ShowHtmlHelp(QWidget* owner, std::string_view helpFile, std::string_view topic, int command);

}  // namespace cv::volume

#pragma once
// Where a help topic lives. The help is a folder of HTML pages beside the
// program, named by the language text "STR_HELP_FILE"; its table of contents
// is "index.html".
#include <filesystem>
#include <string_view>

namespace cv::volume {

// The help command that asks for the table of contents.
inline constexpr int kHelpContents = 11;

// The page for a topic ("4.2.html") of the help folder helpFile in the
// running program's folder: the table of contents for command 11, for no
// topic, or for a topic that would lead out of the folder.
std::filesystem::path HelpTopicPath(std::string_view helpFile, std::string_view topic, int command);

}  // namespace cv::volume

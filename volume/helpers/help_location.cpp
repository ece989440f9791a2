/*
 * Maps a help topic to a page inside the help folder under the program's folder, falling back to
 * index.html.
 */
#include "volume/helpers/help_location.h"

#include "platform/base/state_root.h"

namespace cv::volume {
namespace {

// A topic names a page inside the folder: relative, without "..".
bool StaysInside(const std::filesystem::path& topic) {
    // An empty topic counts as not inside, so it gets the table of contents.
    if (topic.empty() || topic.is_absolute()) return false;
    for (const auto& part : topic) {
        // Each path component is checked, so "a/../b" is refused too.
        if (part == "..") return false;
    }
    return true;
}

}  // namespace

std::filesystem::path HelpTopicPath(std::string_view helpFile, std::string_view topic, int command) {
    const std::filesystem::path folder = ProgramFolder() / std::filesystem::path(helpFile);
    const std::filesystem::path page(topic);
    // Command 11 ignores the topic.
    if (command == kHelpContents || !StaysInside(page)) return folder / "index.html";
    return folder / page;
}

}  // namespace cv::volume

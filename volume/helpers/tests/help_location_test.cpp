/*
 * Checks that HelpTopicPath maps a topic to a page of the Help folder beside the program, and that
 * the contents command, an empty topic, or a topic leaving the folder through ".." or an absolute
 * path each fall back to index.html.
 */
#include <gtest/gtest.h>

#include "platform/base/state_root.h"
#include "volume/helpers/help_location.h"

namespace cv::volume {
namespace {

TEST(HelpLocation, TopicsArePagesOfTheHelpFolderBesideTheProgram) {
    const auto folder = ProgramFolder() / "Help";
    struct Case {
        const char* topic;
        int command;
        std::filesystem::path page;
    } cases[] = {
        {"4.2.html", 0, folder / "4.2.html"},
        {"4.2.html", kHelpContents, folder / "index.html"},
        {"", 0, folder / "index.html"},
        {"../../etc/passwd", 0, folder / "index.html"},
        {"/etc/passwd", 0, folder / "index.html"},
        {"sub/page.htm", 0, folder / "sub/page.htm"},
    };
    for (const Case& c : cases) EXPECT_EQ(HelpTopicPath("Help", c.topic, c.command), c.page) << c.topic;
}

}  // namespace
}  // namespace cv::volume

// The X11 idle source on an X server of the test's own: the idle time grows
// while nobody types, and drops when xdotool moves the pointer.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "cvhub/idle/desktop_idle_sources.h"
#include "cvhub/testing/virtual_display.h"

namespace cv::hub {
namespace {

// Runs xdotool with its arguments on the display; true when it succeeded.
bool XdoTool(const std::string& display, const std::string& x, const std::string& y) {
    const std::filesystem::path program = testing::FindProgram("xdotool");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::execl(program.c_str(), "xdotool", "mousemove", x.c_str(), y.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(XScreenSaverSource, IdleTimeGrowsThenDropsOnInput) {
    if (testing::FindProgram("xdotool").empty()) GTEST_SKIP() << "xdotool is not installed";
    testing::VirtualDisplay display;
    if (display.display().empty()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    const std::unique_ptr<LastInputSource> source = OpenXScreenSaverSource(display.display().c_str());
    ASSERT_NE(source, nullptr);

    ASSERT_TRUE(XdoTool(display.display(), "10", "10"));
    const std::optional<uint32_t> first = source->IdleMilliseconds();
    ASSERT_TRUE(first.has_value());
    std::optional<uint32_t> later;
    for (int attempt = 0; attempt < 100 && (!later || *later <= *first + 200); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        later = source->IdleMilliseconds();
    }
    ASSERT_TRUE(later.has_value());
    EXPECT_GT(*later, *first + 200);

    ASSERT_TRUE(XdoTool(display.display(), "200", "200"));
    const std::optional<uint32_t> afterInput = source->IdleMilliseconds();
    ASSERT_TRUE(afterInput.has_value());
    EXPECT_LT(*afterInput, *later);
}

TEST(XScreenSaverSource, NoDisplayGivesNoSource) { EXPECT_EQ(OpenXScreenSaverSource(":4999"), nullptr); }

}  // namespace
}  // namespace cv::hub

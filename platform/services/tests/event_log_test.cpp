// Event lines of a service: one line an event in the service's log, and on a
// machine without a system logger one notice, never a complaint per event.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/scoped_state_root.h"
#include "platform/services/event_log.h"
#include "platform/services/service_paths.h"

namespace cv::svc {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each search restarts one character past the last match, so overlapping occurrences are counted
// as well.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(EventLog, WithoutSystemLoggerSaysSoOnceAndKeepsEveryEvent) {
    struct stat st {};
    // Only a machine with no socket at kSystemLoggerSocket takes the fallback path, so the test is
    // skipped anywhere else.
    if (::stat(kSystemLoggerSocket, &st) == 0) GTEST_SKIP() << "this machine has a system logger at /dev/log";
    test::ScopedStateRoot root;
    testing::internal::CaptureStderr();
    WriteEvent("cvtest", kEventError, 0, 7, "first");
    WriteEvent("cvtest", kEventWarning, 0, 8, "second");
    WriteEvent("cvtest", kEventInformation, 0, 9, "third");
    // Nothing reaches stderr: the missing logger is reported in the service log, not on the
    // console for each event.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::string log = ReadAll(ServiceLogPath("cvtest"));
    // The notice appears exactly once across three events, and each event line carries the name,
    // level word, event id, category and text.
    EXPECT_EQ(Count(log, kNoSystemLoggerNotice), 1u) << log;
    EXPECT_EQ(Count(log, "cvtest: error 7 (category 0): first\n"), 1u) << log;
    EXPECT_EQ(Count(log, "cvtest: warning 8 (category 0): second\n"), 1u) << log;
    EXPECT_EQ(Count(log, "cvtest: information 9 (category 0): third\n"), 1u) << log;
    struct stat logStat {};
    ASSERT_EQ(::stat(ServiceLogPath("cvtest").c_str(), &logStat), 0);
    // The log file is created as 0640: read-write for its owner, read-only for its group, nothing
    // for others.
    EXPECT_EQ(logStat.st_mode & 0777, 0640u);
}

}  // namespace
}  // namespace cv::svc

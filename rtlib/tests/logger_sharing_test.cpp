// Several writers on one log file: the global mutex keeps lines whole, and a
// writer that never lets go of it costs others a line, not their thread.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "platform/sync/named_objects.h"
#include "rtlib/logger.h"
#include "tests/support/scoped_state_root.h"
#include "rtlib/tests/logger_test_support.h"

using cv::testing::ReadLines;
using cv::testing::TextAfter;

TEST(LoggerSharingTest, LinesFromSeveralProcessesNeverInterleave) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    const std::string file = (root.path() / "shared.log").string();
    constexpr int kProcesses = 4;
    constexpr int kLines = 40;
    // Longer than a stdio buffer, so each line takes several writes.
    constexpr size_t kLineLength = 20000;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            CLogger logger;
            logger.Init(true, file);
            const std::string body(kLineLength, static_cast<char>('a' + p));
            for (int i = 0; i < kLines; ++i) CV_LOG(logger, "%s\n", body.c_str());
            _exit(logger.IsOpen() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto lines = ReadLines(file);
    ASSERT_EQ(lines.size(), size_t{kProcesses * kLines});
    for (const std::string& line : lines) {
        const std::string text = TextAfter(TextAfter(line, "F<"), ">");
        ASSERT_EQ(text.size(), kLineLength);
        EXPECT_EQ(text.find_first_not_of(text[0]), std::string::npos);
    }
}

TEST(LoggerSharingTest, AHeldMutexDropsTheLineAndAnAbandonedOneIsTaken) {
    cv::test::ScopedStateRoot root;
    ASSERT_TRUE(root.valid());
    const std::string file = (root.path() / "held.log").string();
    CLogger logger;
    logger.Init(true, file);
    ASSERT_TRUE(logger.IsOpen());

    // Another thread takes the log mutex and ends without releasing it.
    std::thread squatter([&] {
        auto mutex = cv::sync::CreateMutex(CLogger::MutexName(file), false);
        ASSERT_NE(mutex, nullptr);
        ASSERT_EQ(mutex->Wait(cv::sync::kInfinite), cv::sync::kWaitObject0);
    });
    squatter.join();
    // The owner is gone: the mutex is abandoned, and the logger takes it.
    cv::SetLastError(0);
    CV_LOG(logger, "after abandon\n");
    ASSERT_EQ(ReadLines(file).size(), 1u);

    // A live owner that never releases: the line is dropped, the caller goes on.
    std::atomic<bool> ready{false};
    std::atomic<bool> held{false};
    std::atomic<bool> done{false};
    std::thread holder([&] {
        auto mutex = cv::sync::CreateMutex(CLogger::MutexName(file), false);
        held = mutex != nullptr && mutex->Wait(cv::sync::kInfinite) == cv::sync::kWaitObject0;
        ready = true;
        while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (mutex) mutex->Release();
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!held) {
        done = true;
        holder.join();
        FAIL() << "the log mutex cannot be created";
    }
    logger.SetLocation("x.cpp", 1, 3).Print("dropped\n");
    EXPECT_EQ(cv::GetLastError(), 3u);
    done = true;
    holder.join();
    EXPECT_EQ(ReadLines(file).size(), 1u);
}

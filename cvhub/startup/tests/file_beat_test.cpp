/*
 * Tests the file heartbeat. It covers the countdown that decides when a watched file has been gone
 * long enough and the reading of the watched path from FileToWatch.txt. It also covers the probe
 * that tells a vanished file from other results, and the watcher thread that runs a loss callback.
 * The thread tests write FileToWatch.txt into a scoped state root and start a WatchFileBeat with a
 * period of a few milliseconds. They follow its progress through "Probing" log lines counted by
 * LogCapture and through a condition variable that the callback signals.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "cvhub/startup/file_beat.h"
#include "cvhub/startup/file_probe.h"
#include "cvhub/testing/log_capture.h"
#include "tests/support/scoped_state_root.h"

namespace cv::hub {
namespace {

namespace fs = std::filesystem;

// Probes of a file: + present, - gone; the probes that signal.
TEST(FileBeatCountdown, SignalsOnceAfterTwoProbesWithoutTheFile) {
    // Each probe character is paired with one expected result. For example, "--+--" starting
    // present gives a signal on the second gone probe; the "+" re-arms the countdown, and the next
    // two gone probes signal again, giving ".S..S".
    struct Case {
        bool presentAtStart;
        const char* probes;
        const char* signals;
    } cases[] = {
        {true, "+-+-+", "....."},      // gone for one probe (under a second) at a time: never
        {true, "+--", "..S"},          // gone on two probes in a row: signal
        {true, "+------", "..S...."},  // and not again while it stays away
        {true, "--+--", ".S..S"},      // back and gone again: once more
        {false, "----", "...."},       // absent from the start: must first appear
        {false, "-+--", "...S"},
    };
    for (const Case& c : cases) {
        FileBeatCountdown countdown(c.presentAtStart);
        std::string signals;
        for (const char* probe = c.probes; *probe != '\0'; ++probe)
            signals += countdown.Probe(*probe == '+') ? 'S' : '.';
        EXPECT_EQ(signals, c.signals) << c.probes;
    }
}

// The path is the text up to the first CR, LF or NUL. It is refused, with a reason, when empty or
// not absolute, so a leading line break leaves nothing.
TEST(FileBeat, WatchedPathFromOddFiles) {
    struct Case {
        std::string bytes;
        const char* path;  // null: refused
        const char* why;
    } cases[] = {
        {"/home/ann/token.flag\r\nrest", "/home/ann/token.flag", ""},
        {"/home/ann/a b\n", "/home/ann/a b", ""},
        {std::string("/x\0/y", 5), "/x", ""},
        {"", nullptr, "is empty"},
        {"\r\n/home/ann/late", nullptr, "is empty"},
        {"relative/file", nullptr, "names no absolute path"},
        {std::string(300, '/'), nullptr, ""},  // only the first 255 bytes count
    };
    for (const Case& c : cases) {
        std::string why;
        const auto path = WatchedPathFromText(c.bytes, why);
        // The 300-slash row is accepted despite the null path in its table entry, so it is checked
        // only by length: the path is cut to the first 255 bytes.
        if (c.bytes.size() == 300) {
            ASSERT_TRUE(path);
            EXPECT_EQ(path->size(), 255u);
            continue;
        }
        if (c.path == nullptr) {
            EXPECT_FALSE(path) << c.bytes;
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        } else {
            ASSERT_TRUE(path) << c.bytes;
            EXPECT_EQ(*path, c.path);
        }
    }
}

// Per these expectations, a missing file and a path through a regular file both count as gone. A
// folder counts as present, and so does a name too long to look up.
TEST(FileProbe, OnlyNotFoundIsGone) {
    test::ScopedStateRoot root;
    const fs::path file = root.path() / "present";
    std::ofstream(file) << "x";
    EXPECT_EQ(ProbeFile(file), ProbeResult::kPresent);
    EXPECT_EQ(ProbeFile(root.path() / "absent"), ProbeResult::kGone);
    EXPECT_EQ(ProbeFile((file / "below").string()), ProbeResult::kGone) << "a file on the path: ENOTDIR";
    EXPECT_EQ(ProbeFile(root.path()), ProbeResult::kPresent);
    EXPECT_EQ(ProbeFile(std::string(5000, 'a')), ProbeResult::kPresent) << "a name too long is no vanished file";
}

class FileBeatThread : public ::testing::Test {
protected:
    // Called on the watcher thread: it counts the loss under the mutex and wakes the waiting test.
    void Lost() {
        std::lock_guard lock(mutex_);
        ++lost_;
        changed_.notify_all();
    }
    bool WaitForLosses(int count) {
        std::unique_lock lock(mutex_);
        // The predicate form returns false on the 30-second timeout, so a missed loss fails the
        // ASSERT instead of hanging the test.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lost_ >= count; });
    }
    void WaitForProbes(const testing::LogCapture& log, size_t count) {
        // Polls the captured log once a millisecond, up to 30000 times, until at least count
        // probes have been logged.
        for (int i = 0; i < 30000 && log.Count("Probing") < count; ++i) ::usleep(1000);
    }

    test::ScopedStateRoot root_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int lost_ = 0;
};

TEST_F(FileBeatThread, RunsTheLossOnceAndAgainAfterTheFileCameBack) {
    testing::LogCapture log;
    const fs::path watched = root_.path() / "watched";
    std::ofstream(watched) << "x";
    std::ofstream(root_.path() / "FileToWatch.txt") << watched.string() << "\n";
    // The watched file exists before Start. A countdown that starts present signals after two gone
    // probes, so waiting for two probes first makes sure the file was seen before it is removed.
    WatchFileBeat beat(root_.path(), std::chrono::milliseconds(2), [this] { Lost(); });
    beat.Start();
    // A second Start must not start a second thread; if it did, each removal could be counted
    // twice and lost_ would exceed 2.
    beat.Start();  // once only
    WaitForProbes(log, 2);
    fs::remove(watched);
    ASSERT_TRUE(WaitForLosses(1));
    std::ofstream(watched) << "x";
    // The count is taken after the file is written back, so the two further probes both see it
    // present and re-arm the countdown before the second removal.
    const size_t probes = log.Count("Probing");
    WaitForProbes(log, probes + 2);
    fs::remove(watched);
    ASSERT_TRUE(WaitForLosses(2));
    beat.Stop();
    EXPECT_EQ(lost_, 2);
    EXPECT_TRUE(log.Contains("WatchFileBeat '" + watched.string() + "' thread started"));
    EXPECT_TRUE(log.Contains("File does not exist anymore and countdown (0) expired - signal"));
}

TEST_F(FileBeatThread, MissingEmptyOrOddWatchFilesEndTheWatcher) {
    struct Case {
        const char* content;  // null: no file
        const char* line;
    } cases[] = {
        {nullptr, "WatchFileBeat: No FileToWatch.txt found, exiting"},
        {"", "WatchFileBeat: file FileToWatch.txt is empty, exiting"},
        {"not/absolute\n", "WatchFileBeat: file FileToWatch.txt names no absolute path, exiting"},
    };
    for (const Case& c : cases) {
        testing::LogCapture log;
        // The file is removed before each case, so the no-file case does not read a file left by
        // the case before it.
        fs::remove(root_.path() / "FileToWatch.txt");
        if (c.content != nullptr) std::ofstream(root_.path() / "FileToWatch.txt") << c.content;
        WatchFileBeat beat(root_.path(), std::chrono::milliseconds(1), [this] { Lost(); });
        beat.Start();
        beat.Stop();
        EXPECT_TRUE(log.Contains(c.line)) << log.Text();
    }
    // A folder in its place is no file to read.
    testing::LogCapture log;
    // A folder named FileToWatch.txt is made so that reading it fails, which gives the "not
    // readable" line. No case may run the loss callback.
    fs::remove(root_.path() / "FileToWatch.txt");
    fs::create_directory(root_.path() / "FileToWatch.txt");
    WatchFileBeat beat(root_.path(), std::chrono::milliseconds(1), [this] { Lost(); });
    beat.Start();
    beat.Stop();
    EXPECT_TRUE(log.Contains("FileToWatch.txt is not a readable file")) << log.Text();
    EXPECT_EQ(lost_, 0);
}

}  // namespace
}  // namespace cv::hub

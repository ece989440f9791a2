// The logon module's logger: banners when the writer changes, per-thread
// indentation and the report of ended threads.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cvgina/noncrypted_logger.h"
#include "tests/support/scoped_state_root.h"

namespace {

class NonCryptedLoggerTest : public ::testing::Test {
protected:
    // The whole file as written so far, including lines from other processes.
    std::string Log() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    size_t Count(const std::string& text) const {
        const std::string log = Log();
        size_t count = 0;
        // Matches may overlap because the search resumes one character after each match.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }
    // The text of each line after its header (padded to 64 characters).
    std::vector<std::string> Messages() const {
        std::istringstream in(Log());
        std::vector<std::string> messages;
        for (std::string line; std::getline(in, line);) {
            // Banners and switch notes have no " F<" source marker, so they are skipped.
            const size_t source = line.find(" F<");
            if (source == std::string::npos) continue;
            size_t text = line.find('>', source) + 1;
            while (text < CNonCryptedLogger::kHeaderWidth && line[text] == ' ') ++text;
            messages.push_back(line.substr(text));
        }
        return messages;
    }

    cv::test::ScopedStateRoot root_;
    std::string path_ = (root_.path() / "gina.log").string();
};

TEST_F(NonCryptedLoggerTest, ChangeOfWriterWritesABanner) {
    CNonCryptedLogger first;
    first.Open(true, path_);
    ASSERT_TRUE(first.IsValid());
    CV_NCLOG(first, 0, "one\n");
    CV_NCLOG(first, 0, "two\n");
    EXPECT_EQ(Count("*** Logger: "), 1u);
    // The child's own logger zeroes the section on Open and writes the second banner. "three" then
    // finds the child's process id there and writes the third.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CNonCryptedLogger other;
        other.Open(true, path_);
        CV_NCLOG(other, 0, "from the child\n");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    CV_NCLOG(first, 0, "three\n");
    EXPECT_EQ(Count("*** Logger: "), 3u) << Log();
    EXPECT_EQ(Count("from the child"), 1u);
}

TEST_F(NonCryptedLoggerTest, IndentsPerThreadAndNeverBelowZero) {
    CNonCryptedLogger log;
    log.Open(true, path_);
    CV_NCLOG(log, 1, "first\n");
    CV_NCLOG(log, 0, "inner\n");
    CV_NCLOG(log, -5, "leaving\n");
    CV_NCLOG(log, 0, "outer\n");
    log.Indent(2);
    CV_NCLOG(log, 0, "indented twice\n");
    // "first" prints flat and stores depth 1. "leaving" prints at 1 and clamps to 0. Indent(2)
    // takes the depth from 0 to 2.
    const std::vector<std::string> expected = {"first", "\tinner", "\tleaving", "outer", "\t\tindented twice"};
    EXPECT_EQ(Messages(), expected) << Log();
}

TEST_F(NonCryptedLoggerTest, EndedThreadIsReportedOnceAndThe33rdWritesFlat) {
    CNonCryptedLogger log;
    log.Open(true, path_);
    // The next Print purges the short-lived thread's entry; "again" finds nothing left to report.
    std::thread([&] { CV_NCLOG(log, 1, "short-lived\n"); }).join();
    CV_NCLOG(log, 0, "after it\n");
    CV_NCLOG(log, 0, "again\n");
    EXPECT_EQ(Count("found terminated"), 1u) << Log();

    // 32 live threads fill the table; the 33rd gets no entry and no depth.
    std::vector<std::thread> threads;
    std::mutex gate;
    gate.lock();
    // The 31 holders plus the main thread fill all 32 entries. The holders wait on gate, so they
    // stay alive and are never purged.
    for (int i = 0; i < 31; ++i) {
        threads.emplace_back([&] {
            CV_NCLOG(log, 1, "holder\n");
            std::lock_guard wait(gate);
        });
    }
    while (Count("holder") < 31) std::this_thread::yield();
    CV_NCLOG(log, 0, "main holds the 32nd entry\n");
    std::thread([&] {
        // Without an entry, the delta of 3 is never stored, so the next line prints without tabs.
        CV_NCLOG(log, 3, "thirty-third\n");
        CV_NCLOG(log, 0, "still flat\n");
    }).join();
    gate.unlock();
    for (auto& thread : threads) thread.join();
    const auto messages = Messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "still flat"), messages.end()) << Log();
}

TEST_F(NonCryptedLoggerTest, ConfiguresFromTheRegistryAndStaysOffWithoutIt) {
    CNonCryptedLogger log;
    // Configure fails before the value exists, and the logger stays off, so "nowhere" is never
    // written.
    EXPECT_FALSE(log.Configure(cv::reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Gatemere\\Logging", "GINA"));
    CV_NCLOG(log, 0, "nowhere\n");
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Gatemere\\Logging", key), 0u);
    ASSERT_EQ(key.SetString("GINA", path_), 0u);
    ASSERT_TRUE(log.Configure(cv::reg::Hive::LocalMachine, "SOFTWARE\\Orvanta\\Gatemere\\Logging", "GINA"));
    CV_NCLOG(log, 0, "somewhere\n");
    EXPECT_EQ(Count("Logging started for module <GINA>"), 1u);
    // The announcement is printed before Configure assigns the module name, so the only banner
    // shows an empty name.
    EXPECT_EQ(Count("(Name: GINA)"), 0u) << "the banner came before the name was known";
    EXPECT_EQ(Count("somewhere"), 1u);
    EXPECT_EQ(Count("nowhere"), 0u);
}

}  // namespace

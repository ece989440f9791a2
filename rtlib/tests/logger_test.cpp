/*
 * Tests CLogger's line format, per-thread state, configuration and file handling. Each fixture
 * test gets a scratch state root and a log path inside it. Lines are read back with ReadLines and
 * compared with MatchesShape, where '#' stands for any digit, so timestamps need not be fixed. A
 * line is written by calling SetLocation and then Print, PrintLevel or PrintShort. The position
 * and error given to SetLocation belong to the calling thread, and each of these prints puts that
 * error back as the thread's last error.
 */
#include "rtlib/logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/bounded_log.h"
#include "platform/registry/registry.h"
#include "tests/support/scoped_state_root.h"
#include "rtlib/tests/logger_test_support.h"

using cv::test::ScopedStateRoot;
using cv::testing::MatchesShape;
using cv::testing::ReadLines;

namespace {

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Asserting here stops the test before any logging if the scratch root could not be made.
        ASSERT_TRUE(root_.valid());
        logFile_ = (root_.path() / "test.log").string();
    }
    void Open(CLogger& logger) {
        logger.Init(true, logFile_);
        // Every fixture test that calls Open depends on the log file being open, so it stops here
        // rather than failing later with empty reads.
        ASSERT_TRUE(logger.IsOpen());
    }

    ScopedStateRoot root_;
    std::string logFile_;
};

// Day/month and time of a line header, as a shape.
constexpr const char* kStamp = "##/## ##:##:##.###";

std::string ThreadField() {
    char text[32];
    // At least four upper-case hex digits, matching the logger's TID field for the calling thread.
    snprintf(text, sizeof text, " TID<%04X>", static_cast<unsigned>(gettid()));
    return text;
}

}  // namespace

// Only the backslashes inside the path become slashes. The "Global\" prefix keeps its backslash,
// and letter case is kept.
TEST(LoggerNamesTest, MutexNameKeepsTheGlobalBackslashAndTurnsThePathsIntoSlashes) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Logs\\a.log", "Global\\1H68DMNGD9LSMVH_LOGGER_C:/Logs/a.log_SECTION_MUTEX"},
        {"/var/log/cryvane.log", "Global\\1H68DMNGD9LSMVH_LOGGER_/var/log/cryvane.log_SECTION_MUTEX"},
        {"/Var/LOG/x", "Global\\1H68DMNGD9LSMVH_LOGGER_/Var/LOG/x_SECTION_MUTEX"},  // case kept
    };
    for (const auto& c : cases) EXPECT_EQ(CLogger::MutexName(c.path), c.name) << c.path;
}

// Splits on either separator and keeps the last two components with the separator that stood
// between them. For example, "a/b\c.cpp" gives "b\c.cpp". A name with fewer components is returned
// whole.
TEST(LoggerNamesTest, SourceNameShowsItsLastTwoComponents) {
    const struct {
        const char* file;
        const char* shown;
    } cases[] = {
        {"a\\b\\c.cpp", "b\\c.cpp"},
        {"..\\folder\\x.cpp", "folder\\x.cpp"},
        {"d:\\src\\cvcipher\\host.cpp", "cvcipher\\host.cpp"},
        {"one\\x.cpp", "one\\x.cpp"},
        {"x.cpp", "x.cpp"},
        {"/work/main/rtlib/logger.cpp", "rtlib/logger.cpp"},
        {"rtlib/logger.cpp", "rtlib/logger.cpp"},
        {"a/b\\c.cpp", "b\\c.cpp"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CLogger::ShortSourceName(c.file), c.shown) << c.file;
}

TEST_F(LoggerTest, DetailedLineCarriesThreadLastErrorAndPosition) {
    CLogger logger;
    Open(logger);
    logger.SetLocation("d:\\src\\rtlib\\test.cpp", 42, 5).Print("value %d\n", 7);
    const auto lines = ReadLines(logFile_);
    ASSERT_EQ(lines.size(), 1u);
    const std::string shape = kStamp + ThreadField() + " E<00000005> F<rtlib\\test.cpp:0042>value 7";
    EXPECT_TRUE(MatchesShape(lines[0], shape)) << lines[0];
}

// With detail, a label is right-aligned in ten columns before the stamp. Without detail, the label
// is left-aligned in ten columns. With no label, only the stamp starts the line. A short line
// separates stamp and text with ": " when labelled and with a space otherwise.
TEST_F(LoggerTest, HeaderFormsByLabelAndDetail) {
    const std::string stamp = kStamp;
    const std::string detail = ThreadField() + " E<00000000> F<x.cpp:0001>text";
    const struct {
        const char* label;
        int detailed;
        std::string shape;
    } cases[] = {
        {"", 1, stamp + detail},
        {"cvhub", 1, "     cvhub: " + stamp + detail},
        {"cvhub", 0, "cvhub     : " + stamp + ": text"},
        {"", 0, stamp + " text"},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh file so that exactly one line is read back.
        std::remove(logFile_.c_str());
        CLogger logger;
        Open(logger);
        logger.SetLabel(c.label);
        logger.SetDetailed(c.detailed);
        logger.SetLocation("x.cpp", 1, 0).Print("text\n");
        const auto lines = ReadLines(logFile_);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(MatchesShape(lines[0], c.shape)) << lines[0];
    }
}

TEST_F(LoggerTest, PrintShortUsesTheShortHeaderWhateverTheDetail) {
    CLogger logger;
    Open(logger);
    logger.SetLabel("cvhub");
    // The logger is still in its default detailed mode, yet PrintShort writes the short labelled
    // header.
    logger.SetLocation("x.cpp", 1, 0).PrintShort("user line\n");
    const auto lines = ReadLines(logFile_);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(MatchesShape(lines[0], std::string("cvhub     : ") + kStamp + ": user line")) << lines[0];
}

TEST_F(LoggerTest, EveryPrintPutsTheCallersLastErrorBack) {
    CLogger logger;
    Open(logger);
    // Its folder does not exist, so the file cannot be opened and every line is dropped.
    CLogger unwritable;  // its file cannot be opened: the line is dropped, the error still restored
    unwritable.Init(true, (root_.path() / "missing" / "x.log").string());
    // The restoring is checked on both loggers, so it must not depend on whether the write
    // succeeded.
    for (CLogger* target : {&logger, &unwritable}) {
        cv::SetLastError(0);
        target->SetLocation("x.cpp", 1, 5).Print("a\n");
        EXPECT_EQ(cv::GetLastError(), 5u);
        target->SetLocation("x.cpp", 1, 6).PrintLevel(3, "b\n");
        EXPECT_EQ(cv::GetLastError(), 6u);
        target->SetLocation("x.cpp", 1, 7).PrintShort("c\n");
        EXPECT_EQ(cv::GetLastError(), 7u);
        cv::SetLastError(8);
        // Without a SetLocation call in between, the print leaves the caller's own error of 8 in
        // place.
        target->Print("no location\n");
        EXPECT_EQ(cv::GetLastError(), 8u);
    }
    // Four lines are expected, all from the writable logger.
    EXPECT_EQ(ReadLines(logFile_).size(), 4u);
}

TEST_F(LoggerTest, PositionAndLastErrorStayWithTheThreadThatSetThem) {
    CLogger logger;
    Open(logger);
    cv::SetLastError(0);
    // Set on the main thread and used only by its later Print; the other thread's SetLocation must
    // not overwrite it.
    logger.SetLocation("main.cpp", 11, 7);
    std::thread([&] {
        logger.SetLocation("other.cpp", 22, 9).Print("other\n");
        EXPECT_EQ(cv::GetLastError(), 9u);
    }).join();
    logger.Print("main\n");
    EXPECT_EQ(cv::GetLastError(), 7u);
    const auto lines = ReadLines(logFile_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("E<00000009> F<other.cpp:0022>other"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("E<00000007> F<main.cpp:0011>main"), std::string::npos) << lines[1];
}

// Worker threads keep logging while the logger is set up again, switched
// off and back: nothing breaks, and every line that reaches a file is whole.
TEST_F(LoggerTest, LinesFromOtherThreadsSurviveTheLoggerBeingSetUpAgain) {
    CLogger logger;
    const std::string second = (root_.path() / "second.log").string();
    std::atomic<bool> stop = false;
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i) {
        writers.emplace_back([&] {
            while (!stop) logger.SetLocation("worker.cpp", 1, 0).Print("a whole line from a worker\n");
        });
    }
    // 300 rounds alternate between the two files and between a label and none, ending each round
    // disabled, while the workers print without pause.
    for (int round = 0; round < 300; ++round) {
        logger.Init(true, round % 2 == 0 ? logFile_ : second);
        logger.SetLabel(round % 3 == 0 ? "hub" : "");
        logger.Init(false, "");
    }
    logger.Init(true, logFile_);
    stop = true;
    for (std::thread& writer : writers) writer.join();
    logger.Init(false, "");
    for (const std::string& file : {logFile_, second}) {
        for (const std::string& line : ReadLines(file)) {
            // Every surviving line must end with the worker's full text.
            EXPECT_TRUE(line.ends_with(">a whole line from a worker")) << line;
            // find and rfind meet at the same place only if "TID<" occurs at most once, so no two
            // headers are merged into one line.
            EXPECT_EQ(line.find("TID<"), line.rfind("TID<")) << "one header per line: " << line;
        }
    }
}

TEST_F(LoggerTest, PathOf260IsAcceptedAnd261Refused) {
    for (size_t length : {size_t{260}, size_t{261}}) {
        // A path of the exact length inside the scratch root; the file need not exist.
        std::string path = (root_.path() / "").string();
        path.append(length - path.size(), 'p');
        ASSERT_EQ(path.size(), length);
        CLogger logger;
        logger.Init(true, path);
        // At 261 characters the path is refused completely: the logger is not open, not enabled,
        // and keeps no path.
        EXPECT_EQ(logger.IsOpen(), length == 260) << length;
        EXPECT_EQ(logger.IsEnabled(), length == 260) << length;
        EXPECT_EQ(logger.Path().empty(), length != 260) << length;
    }
}

TEST_F(LoggerTest, NothingIsWrittenWhenDisabledOrWithoutPath) {
    CLogger disabled;
    disabled.Init(false, logFile_);
    // A disabled logger still counts as open but writes nothing. An empty path leaves it closed,
    // and a logger never given Init writes nothing either.
    EXPECT_TRUE(disabled.IsOpen());
    CV_LOG(disabled, "hidden\n");
    CLogger empty;
    empty.Init(true, "");
    EXPECT_FALSE(empty.IsOpen());
    CV_LOG(empty, "hidden\n");
    CLogger unconfigured;
    CV_LOG(unconfigured, "hidden\n");
    EXPECT_FALSE(std::filesystem::exists(logFile_));
}

TEST_F(LoggerTest, ConfiguredFromTheRegistryValueBytes) {
    CLogger logger;
    // Returns false both when the key is missing and when the module's value is missing.
    EXPECT_FALSE(logger.InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcipher"));  // no key
    cv::reg::Key key;
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKey, key), 0u);
    EXPECT_FALSE(logger.InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcipher"));  // no value
    EXPECT_FALSE(logger.IsOpen());

    // Stored without a terminator: the path is exactly the bytes, nothing past them.
    ASSERT_EQ(key.SetValue("cvcipher", cv::reg::kSz, logFile_.data(), logFile_.size()), 0u);
    ASSERT_TRUE(logger.InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcipher"));
    EXPECT_EQ(logger.Path(), logFile_);
    EXPECT_EQ(logger.ModuleName(), "cvcipher");
    EXPECT_TRUE(logger.IsOpen());

    // The trace switch is the DWORD named after the module with "Trace" appended.
    EXPECT_FALSE(logger.IsTracing());  // no "cvcipherTrace"

    // Lines of a per-transfer path are written only while the module's trace value is non-zero.
    for (const auto& [trace, tracing] : {std::pair{1u, true}, std::pair{0u, false}}) {
        ASSERT_EQ(key.SetDword("cvcipherTrace", trace), 0u);
        ASSERT_TRUE(logger.InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "cvcipher"));
        EXPECT_EQ(logger.IsTracing(), tracing) << trace;
    }

    ASSERT_EQ(key.SetString("Token", ""), 0u);
    CLogger empty;
    // An empty path value still counts as configured and returns true, but leaves the logger
    // closed.
    EXPECT_TRUE(empty.InitFromRegistry(cv::reg::Hive::LocalMachine, kLoggingKey, "Token"));
    EXPECT_FALSE(empty.IsOpen());
}

// A root process (the mount service, whose engine logs through this logger
// into the service's log) writes as the daemons' own log writer does: the
// file is made or set 0640, never written through a link, and moved aside
// at its size limit.
TEST_F(LoggerTest, ARootProcessKeepsTheLogPrivateBoundedAndNeverFollowsALink) {
    // Only a process running as root takes this write path, so other runs skip the test.
    if (::geteuid() != 0) GTEST_SKIP() << "only a root process writes through the bounded writer";
    {
        std::FILE* old = std::fopen(logFile_.c_str(), "w");
        ASSERT_NE(old, nullptr);
        std::fclose(old);
    }
    // The file starts as 0644 and 10 bytes below the limit, so the next line pushes it past the
    // limit.
    ASSERT_EQ(::chmod(logFile_.c_str(), 0644), 0);
    ASSERT_EQ(::truncate(logFile_.c_str(), off_t(cv::kLogFileLimit) - 10), 0);
    CLogger logger;
    Open(logger);
    logger.SetDetailed(0);
    // This line moves the full file aside to ".old" at its old size. It opens a new file at 0640
    // that holds a limit notice followed by the line.
    logger.Print("past the limit\n");
    struct stat info {};
    ASSERT_EQ(::stat(logFile_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    const std::vector<std::string> lines = ReadLines(logFile_);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("Log file reached its limit of"), std::string::npos);
    EXPECT_NE(lines[1].find("past the limit"), std::string::npos);
    ASSERT_EQ(::stat((logFile_ + ".old").c_str(), &info), 0);
    EXPECT_EQ(uint64_t(info.st_size), cv::kLogFileLimit - 10);

    const std::string target = (root_.path() / "target").string();
    std::FILE* made = std::fopen(target.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const std::string linked = (root_.path() / "linked.log").string();
    // The log path is a symbolic link to target. The logger reports open, but the line must not
    // reach target, which stays at size 0.
    ASSERT_EQ(::symlink(target.c_str(), linked.c_str()), 0);
    CLogger throughLink;
    throughLink.Init(true, linked);
    ASSERT_TRUE(throughLink.IsOpen());
    throughLink.Print("never written\n");
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 0);
}

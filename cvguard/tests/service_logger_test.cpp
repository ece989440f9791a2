/*
 * Tests CServiceLogger against a log file kept under a scoped state root. The logger tests start
 * it through Init with a path, or through InitFromRegistry with the logging key's value named
 * kServiceName. They then write through SetLocation(...).Print and read the whole file back. Shape
 * masks digits so the time fields compare as fixed patterns. The last test checks the
 * plugins-folder lookup against the parameters key instead.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "cvguard/plugins_folder.h"
#include "cvguard/service_logger.h"
#include "cvguard/service_names.h"
#include "platform/base/state_root.h"
#include "tests/support/scoped_state_root.h"
#include "platform/base/win32_errors.h"

namespace {

// The text with every digit turned into '9', to compare lines that carry the time.
std::string Shape(std::string text) {
    // Only digits change, so "12/03 08:15" becomes "99/99 99:99" while labels, separators and
    // message text still compare exactly.
    for (char& c : text) {
        if (c >= '0' && c <= '9') c = '9';
    }
    return text;
}

class ServiceLog : public ::testing::Test {
protected:
    std::string LogText() {
        std::ifstream file(logPath_);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The key is created or opened again on each call; EXPECT_EQ is used because ASSERT_* cannot
    // return from a function with a value.
    cv::reg::Key LoggingKey() {
        cv::reg::Key key;
        EXPECT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kLoggingKeyPath, key), cv::win32::kSuccess);
        return key;
    }
    // Members start in declaration order, so the state root exists before logPath_ is built from
    // it.
    cv::test::ScopedStateRoot root_;
    std::string logPath_ = (root_.path() / "cvguard.log").string();
    CServiceLogger logger_;
};

TEST_F(ServiceLog, LineFromRegistryCarriesThePaddedLabelAndDayMonthTime) {
    // The string value named kServiceName holds the log file's path.
    LoggingKey().SetString(kServiceName, logPath_);
    logger_.InitFromRegistry(LoggingKey());
    logger_.SetLocation(__FILE__, 0, __LINE__).Print("mounted %s at %d\n", "image", 7);
    // The label is padded to ten characters before the colon, and the time carries three
    // millisecond digits.
    EXPECT_EQ(Shape(LogText()), "cvguard   : 99/99 99:99:99.999: mounted image at 9\n");
}

TEST_F(ServiceLog, LineWithoutLabelHasTheShortHeader) {
    logger_.Init(logPath_);
    logger_.SetLocation(__FILE__, 0, __LINE__).Print("a");
    logger_.SetLocation(__FILE__, 0, __LINE__).Print("b\n");
    // "a" has no newline, so the next Print's header follows it directly: each Print call writes
    // its own header.
    EXPECT_EQ(Shape(LogText()), "99/99 99:99:99.999 a99/99 99:99:99.999 b\n");
}

TEST_F(ServiceLog, StaysOffWithoutAUsableRegistryValue) {
    // Each of the three values below is rejected, so no file is ever created.
    logger_.InitFromRegistry(LoggingKey());  // no value
    LoggingKey().SetString(kServiceName, std::string(5000, 'x'));
    logger_.InitFromRegistry(LoggingKey());  // longer than 4,096 bytes
    LoggingKey().SetDword(kServiceName, 1);
    logger_.InitFromRegistry(LoggingKey());  // not text
    logger_.SetLocation(__FILE__, 0, __LINE__).Print("nothing\n");
    EXPECT_FALSE(std::filesystem::exists(logPath_));
}

TEST_F(ServiceLog, CallersLastErrorSurvivesTheMessage) {
    logger_.Init(logPath_);
    // The error is set just before the call and must still read 1234 after Print returns.
    cv::SetLastError(1234);
    logger_.SetLocation(__FILE__, cv::GetLastError(), __LINE__).Print("x\n");
    EXPECT_EQ(cv::GetLastError(), 1234u);
}

TEST_F(ServiceLog, LinesOfSeveralThreadsStayWhole) {
    logger_.Init(logPath_);
    std::vector<std::thread> threads;
    // Four threads with 200 lines each give 800 lines. Every line must match one whole pattern, so
    // no two writes interleave.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 200; ++i)
                logger_.SetLocation(__FILE__, 0, __LINE__).Print("thread %d line %03d\n", t, i);
        });
    }
    for (auto& thread : threads) thread.join();
    std::istringstream text(LogText());
    int count = 0;
    for (std::string l; std::getline(text, l); ++count) ASSERT_EQ(Shape(l), "99/99 99:99:99.999 thread 9 line 999");
    EXPECT_EQ(count, 800);
}

TEST_F(ServiceLog, PluginsFolderIsUsedAsStoredOnlyWhenItIsText) {
    cv::reg::Key parameters;
    // The key is created when absent.
    ASSERT_EQ(cv::reg::Key::Create(cv::reg::Hive::LocalMachine, kParametersKeyPath, parameters), 0u);
    const std::string programFolder = cv::ProgramFolder().string();
    EXPECT_EQ(PluginsFolderOrProgramFolder(), programFolder);  // absent

    parameters.SetString("PluginsFolder", "/opt/cryvane/CryptPlugins");
    EXPECT_EQ(PluginsFolderOrProgramFolder(), "/opt/cryvane/CryptPlugins");
    parameters.SetString("PluginsFolder", "$HOME/plugins", cv::reg::kExpandSz);
    // An expandable string is returned as stored, with $HOME left as written.
    EXPECT_EQ(PluginsFolderOrProgramFolder(), "$HOME/plugins");  // not expanded
    // A DWORD value makes GetPluginsFolder fail without touching its output, and the lookup falls
    // back to the program folder.
    parameters.SetDword("PluginsFolder", 5);
    std::string folder = "untouched";
    EXPECT_FALSE(GetPluginsFolder(folder));
    EXPECT_EQ(folder, "untouched");
    EXPECT_EQ(PluginsFolderOrProgramFolder(), programFolder);
}

}  // namespace

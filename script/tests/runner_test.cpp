// CILCRunner: one script file, compiled once, run on request, failures logged.
#include "script/runner.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rtlib/logger.h"
#include "rtlib/program_log.h"
#include "script/machine.h"

namespace {

// Each test gets a fresh temporary folder. It serves as the root folder and holds the log that Log
// reads back.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so after the call pattern holds the path of the
        // folder it created.
        char pattern[] = "/tmp/cryvane-script-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        ::setenv("CRYVANE_ROOT", folder_.c_str(), 1);
        logger_.Init(true, (folder_ / "program.log").string());
    }
    void TearDown() override {
        // Removes the folder with every script and log the test wrote.
        std::filesystem::remove_all(folder_);
        ::unsetenv("CRYVANE_ROOT");
    }

    std::string Write(const std::string& name, const std::string& text) const {
        const std::filesystem::path path = folder_ / name;
        // Binary mode writes the bytes exactly as given. The returned full path is what the runner
        // is given.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string Log() const {
        std::ifstream in(folder_ / "program.log", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::filesystem::path folder_;
    CLogger logger_;
};

TEST_F(Runner, RunsTheScriptKeepingItsVariables) {
    // The comment line compiles to nothing. Two runs take count from 0 to 2, which shows that the
    // machine keeps variables between runs.
    CILCRunner runner(Write("LostFile.ils", "// counts the events\ncount = count + 1\n").c_str(), &logger_);
    ASSERT_NE(runner.machine(), nullptr);
    EXPECT_EQ(runner.Run(), 0);
    EXPECT_EQ(runner.Run(), 0);
    EXPECT_EQ(runner.machine()->Variable("count")->Int(), 2);
}

TEST_F(Runner, EmptyRunnerRunsNothing) {
    CILCRunner runner;
    EXPECT_EQ(runner.machine(), nullptr);
    EXPECT_EQ(runner.Run(), 0);
}

TEST_F(Runner, MissingFileIsReported) {
    CILCRunner runner(nullptr, &logger_);
    EXPECT_EQ(runner.Load((folder_ / "LostEXE.ils").c_str()), 1);
    EXPECT_EQ(runner.machine(), nullptr);
    EXPECT_NE(Log().find("LostEXE.ils' cannot be opened"), std::string::npos) << Log();
}

TEST_F(Runner, OversizedFileIsRefusedAndKeepsThePreviousScript) {
    CILCRunner runner(Write("small.ils", "x = 1").c_str(), &logger_);
    // One byte over kMaxScriptSize is refused, and the runner keeps running the earlier script. A
    // file of exactly kMaxScriptSize bytes loads, so the limit itself is allowed.
    const std::string big = Write("LostImage.ils", std::string(CILCRunner::kMaxScriptSize + 1, ' '));
    EXPECT_EQ(runner.Load(big.c_str()), 1);
    EXPECT_NE(Log().find("is larger than 1 MiB"), std::string::npos);
    runner.Run();
    EXPECT_EQ(runner.machine()->Variable("x")->Int(), 1);
    EXPECT_EQ(runner.Load(Write("edge.ils", std::string(CILCRunner::kMaxScriptSize, ' ')).c_str()), 0);
}

TEST_F(Runner, CompileErrorLoadsButIsLogged) {
    CILCRunner runner(nullptr, &logger_);
    // Load still gives 0 when compiling only reports an error. The error reaches the log through
    // the machine's trace.
    EXPECT_EQ(runner.Load(Write("bad.ils", "f(a + b + c)").c_str()), 0);
    EXPECT_EQ(runner.Run(), 0);
    EXPECT_NE(Log().find("Error when compiled code: code=19(Formula error), +, Missing ')'"), std::string::npos)
        << Log();
}

TEST_F(Runner, RunFailureIsLogged) {
    CILCRunner runner(Write("div.ils", "x = 1 / 0").c_str(), &logger_);
    EXPECT_EQ(runner.Run(), 0);
    EXPECT_NE(Log().find("Script run ended: code=18(Exception)"), std::string::npos) << Log();
}

TEST_F(Runner, WithoutALoggerFailuresGoToTheProgramLog) {
    // The program logger is pointed at the same file the fixture reads. Both failures reach it,
    // since neither runner has a logger. It is switched off before the file is read.
    ProgramLogger().Init(true, (folder_ / "program.log").string());
    CILCRunner missing((folder_ / "LostEXE.ils").c_str());
    CILCRunner failing(Write("div.ils", "x = 1 / 0").c_str());
    failing.Run();
    ProgramLogger().Init(false, "");
    EXPECT_NE(Log().find("LostEXE.ils' cannot be opened"), std::string::npos) << Log();
    EXPECT_NE(Log().find("Script run ended: code=18(Exception)"), std::string::npos) << Log();
}

}  // namespace

// The target cv_dist, which scripts/run.sh builds: every program, library
// and plug-in that lands in the installation folder, and no test, benchmark
// or fuzz target. Read from this build's Ninja graph.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "tests/system/child_process.h"
#include "tests/support/build_paths.h"

namespace cv::build_test {
namespace {

namespace fs = std::filesystem;

// The lines of "ninja -t <tool> cv_dist" in this build.
std::set<std::string> NinjaLines(const char* tool) {
    std::string output;
    if (system_test::RunProgram({"ninja", "-C", CRYVANE_BINARY_DIR, "-t", tool, "cv_dist"}, &output) != 0) return {};
    std::set<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        const size_t first = line.find_first_not_of(' ');
        if (first != std::string::npos) lines.insert(line.substr(first));
    }
    return lines;
}

class DistTarget : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(CRYVANE_BINARY_DIR "/build.ninja")) GTEST_SKIP() << "a build made with another generator";
        std::string version;
        if (system_test::RunProgram({"ninja", "--version"}, &version) != 0) {
            GTEST_SKIP() << "needs ninja (package ninja-build)";
        }
    }
};

// Every program, library and plug-in of the installation folder (this test's
// build made them) is something cv_dist builds.
TEST_F(DistTarget, BuildsEveryProgramAndPlugInOfTheInstallationFolder) {
    const std::set<std::string> direct = NinjaLines("query");
    ASSERT_FALSE(direct.empty());
    size_t checked = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(cv::testing::DistDir())) {
        if (!entry.is_regular_file()) continue;
        const fs::path relative = fs::relative(entry.path(), CRYVANE_BINARY_DIR);
        const bool executable = (entry.status().permissions() & fs::perms::owner_exec) != fs::perms::none;
        const bool built = executable || entry.path().extension() == ".so";
        if (!built) continue;
        EXPECT_EQ(direct.count(relative.string()), 1u) << relative << " is not built by cv_dist";
        ++checked;
    }
    for (const char* program : {"dist/cvhub", "dist/cvdrv", "dist/cvguard", "dist/cvsetup"}) {
        EXPECT_EQ(direct.count(program), 1u) << program;
    }
    EXPECT_GT(checked, 4u);
}

TEST_F(DistTarget, BuildsNoTestBenchmarkOrFuzzTarget) {
    const std::set<std::string> inputs = NinjaLines("inputs");
    ASSERT_FALSE(inputs.empty());
    for (const std::string& input : inputs) {
        for (const char* outside : {"tests/", "bench/", "fuzz-targets/"}) {
            EXPECT_NE(input.rfind(outside, 0), 0u) << input;
        }
        EXPECT_EQ(input.find("_test"), std::string::npos) << input;
        EXPECT_EQ(input.find("_fuzz"), std::string::npos) << input;
    }
}

}  // namespace
}  // namespace cv::build_test

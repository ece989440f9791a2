#include "tests/tokens/standin_fixture.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/registry/registry.h"
#include "tests/tokens/raw_client.h"
#include "rtlib/logger.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {

namespace {

// The folder that Options(true) puts on LD_LIBRARY_PATH; it is computed once, when this file's
// statics are initialized.
const std::string kStandinFolder = cv::testing::TestBinDir() + "/vendor_standins";

}  // namespace

std::string ReadFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::filesystem::path& file, const std::string& content) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

void StandinTest::Install(const std::string& plugin, const std::string& logValue) {
    // ASSERT_* here returns only from Install, so the calling test must check HasFatalFailure
    // itself before going on.
    ASSERT_TRUE(install_.valid());
    plugin_ = plugin;
    logValue_ = logValue;
    install_.AddBuiltToken(plugin);
    std::filesystem::create_directories(State() / "knobs");
    reg::Key logging;
    ASSERT_EQ(reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging), 0u);
    // PluginLog later reads this same path, <root>/<logValue>.log; both registry calls report
    // success as 0.
    ASSERT_EQ(logging.SetString(logValue, (install_.root() / (logValue + ".log")).string()), 0u);
}

void StandinTest::TearDown() {
    // Dumps the logs only on failure, to keep passing runs quiet.
    if (HasFailure())
        std::cerr << "The plug-in's log:\n"
                  << PluginLog() << "The layer's log:\n"
                  << install_.LayerLog() << "The stand-in's calls:\n"
                  << ReadFile(State() / "calls.log");
}

HarnessOptions StandinTest::Options(bool withLibrary) const {
    HarnessOptions options;
    if (withLibrary) options.environment.emplace_back("LD_LIBRARY_PATH", kStandinFolder);
    return options;
}

std::unique_ptr<HarnessProcess> StandinTest::Serve(const std::vector<uint8_t>& settings, bool withLibrary,
                                                   const std::string& opened) {
    auto harness = std::make_unique<HarnessProcess>(install_, Options(withLibrary));
    // Empty settings are sent as "-" so the command always has three words; EXPECT_EQ does not
    // stop the test, so the harness is returned even when the open answered something else.
    EXPECT_EQ(harness->Run("openhex " + plugin_ + " " + (settings.empty() ? std::string("-") : Hex(settings))), opened);
    return harness;
}

TokenRequests StandinTest::Requests(const std::vector<uint8_t>& settings) const {
    // The server name depends on the plug-in, the raw settings bytes and the effective uid, so it
    // matches the harness Serve started with the same settings.
    return TokenRequests(
        ToServer(install_.ServerName(plugin_, std::string(settings.begin(), settings.end()), ::geteuid())));
}

void StandinTest::SetKnob(const std::string& name, const std::string& value) const {
    WriteFile(State() / "knobs" / name, value);
}

size_t StandinTest::CallCount(const std::string& call) const {
    // Each log line is "<pid> <call> <arguments>", and only the second word is compared: "412
    // rtLoginA 1" counts once for "rtLoginA".
    std::istringstream log(ReadFile(State() / "calls.log"));
    size_t count = 0;
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        std::string pid, name;
        if (words >> pid >> name && name == call) ++count;
    }
    return count;
}

void StandinTest::ClearCalls() const { WriteFile(State() / "calls.log", ""); }

void StandinTest::AwaitDeviceListing() const {
    using namespace std::chrono_literals;
    const auto size = [this] {
        std::error_code error;
        const auto bytes = std::filesystem::file_size(State() / "calls.log", error);
        // A missing log counts as size 0 instead of throwing.
        return error ? 0 : bytes;
    };
    // Both waiting phases share one 10-second deadline; on timeout the method returns without
    // failing the test.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    const auto before = size();
    while (size() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    // The listing is over once its calls stop coming.
    for (auto seen = size(); std::chrono::steady_clock::now() < deadline; seen = size()) {
        // Phase two: the listing counts as done once a 100 ms window passes with no new bytes.
        std::this_thread::sleep_for(100ms);
        if (size() == seen) return;
    }
}

// Uses the same path that Install wrote into the registry.
std::string StandinTest::PluginLog() const { return ReadFile(install_.root() / (logValue_ + ".log")); }

}  // namespace cv::token_test

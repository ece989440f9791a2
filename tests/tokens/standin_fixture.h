#pragma once
// The vendor-library plug-ins (1-Wire, USB) in an installation of their
// own, over the tests' stand-ins of the vendor libraries: harnesses find the
// stand-ins through LD_LIBRARY_PATH, and all share the stand-ins' state in
// <root>/standins (tests/tokens/standins/standin_state.h).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/tokens/harness_process.h"
#include "tests/tokens/token_installation.h"
#include "tests/tokens/token_requests.h"

namespace cv::token_test {

class StandinTest : public ::testing::Test {
protected:
    // Installs the plug-in file; its log goes to <root>/<logValue>.log.
    void Install(const std::string& plugin, const std::string& logValue);
    void TearDown() override;

    // A harness that opened the plug-in with these settings (the server),
    // with or without the stand-ins on its library search path; the open
    // must answer `opened`.
    std::unique_ptr<HarnessProcess> Serve(const std::vector<uint8_t>& settings = {}, bool withLibrary = true,
                                          const std::string& opened = "0");
    HarnessOptions Options(bool withLibrary) const;
    TokenRequests Requests(const std::vector<uint8_t>& settings = {}) const;

    std::filesystem::path State() const { return install_.root() / "standins"; }
    void SetKnob(const std::string& name, const std::string& value) const;
    // The stand-in's calls of that name since the test began (or since ClearCalls).
    size_t CallCount(const std::string& call) const;
    void ClearCalls() const;
    std::string PluginLog() const;
    // Returns just after the serving process's device-change thread listed
    // the tokens (it does so every second through the same stand-in), so a
    // knob set now reaches the test's own request, not that thread's.
    void AwaitDeviceListing() const;

    TokenInstallation install_;
    std::string plugin_;
    std::string logValue_;
};

std::string ReadFile(const std::filesystem::path& file);
void WriteFile(const std::filesystem::path& file, const std::string& content);

}  // namespace cv::token_test

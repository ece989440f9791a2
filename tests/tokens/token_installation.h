#pragma once
// An installation of the token access layer in a fresh state root, as the
// layer's tests use it: <root>/<folder> holds libcvfob.so and the test
// harness from the build, Tokens/ (stub plug-ins copied in as named) and
// Language/. The stub's script and call log sit in <root>/stub, open to every
// user; the layer logs to <root>/token.log.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/scoped_state_root.h"

namespace cv::token_test {

// One line of the stub's call log.
struct StubCall {
    pid_t pid = 0;
    uid_t uid = 0;
    std::string entry;
    std::string arguments;
};

class TokenInstallation {
public:
    explicit TokenInstallation(const std::string& folder = "inst");

    bool valid() const { return valid_; }
    const std::filesystem::path& root() const { return root_.path(); }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path harness() const { return folder_ / "token_harness"; }

    // Copies a built stub variant ("stub", "stub_bare", "stub_noinfo",
    // "stub_failinfo") into Tokens/ under the given file name.
    void AddPlugin(const std::string& name, const std::string& variant = "stub") const;
    // Copies a file of the built installation's Tokens/ into Tokens/.
    void AddBuiltToken(const std::string& name) const;
    void Script(const std::string& text) const;
    std::vector<StubCall> Calls() const;
    // The calls of one entry point.
    std::vector<StubCall> Calls(const std::string& entry) const;
    std::string LayerLog() const;
    // How many lines of the layer log hold the text.
    size_t LogLines(const std::string& text) const;
    // Waits until the plug-in's servers have answered n more token lists:
    // with 2, one whole list read is over, and what it saw was the list of
    // before. Whether they did within a minute.
    bool WaitForListReads(size_t n) const;

    // The stub's object store (script line "store"): an object's file, its
    // flag word and data as "<flags> <data in hex>" ("" when absent), and
    // the user PIN.
    void StoreObject(const std::string& name, uint32_t flags, const std::string& hexData) const;
    std::string StoredObject(const std::string& name) const;
    void SetStubPin(const std::string& pin) const;
    std::string StubPin() const;

    // The socket path of a plug-in's server for a user, in the user's run
    // folder under the state root.
    std::string ServerName(const std::string& plugin, const std::string& settings, uid_t uid) const;

private:
    cv::test::ScopedStateRoot root_;
    std::filesystem::path folder_;
    bool valid_ = false;
};

// Whether /proc/net/unix lists a socket bound at that path.
bool SocketBound(const std::string& path);

}  // namespace cv::token_test

namespace cv::token_test {

// The words of a harness answer.
std::vector<std::string> Words(const std::string& answer);
// Its first word, the status of most answers.
std::string FirstWord(const std::string& answer);

// Waits up to a minute for the condition; whether it came true.
bool WaitFor(const std::function<bool()>& condition);

}  // namespace cv::token_test

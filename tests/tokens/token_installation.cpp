/*
 * Builds a throwaway installation of the token layer inside a scoped state root, and reads back
 * what the stub plug-in and the layer leave there. The constructor lays out the folders, copies in
 * the library and the harness, creates the stub's shared files and the layer log, creates a
 * machine-wide event and points the logging registry value at the log. valid_ becomes true only
 * when that last event and registry step succeeds. The other methods work on files under root():
 * the stub's script, call log, object store and PIN, and the layer log, which WaitForListReads
 * polls through LogLines and WaitFor.
 */
#include "tests/tokens/token_installation.h"

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "cvfob/server_address.h"
#include "tests/tokens/raw_client.h"
#include "platform/base/state_root.h"
#include "platform/registry/registry.h"
#include "platform/sync/named_objects.h"
#include "rtlib/logger.h"
#include "tests/support/build_paths.h"

namespace cv::token_test {

namespace {

// Overwrites an existing target, so adding a plug-in under a name already used replaces the
// earlier file.
void Copy(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

// folder_ is set from root_ even when the root is invalid; nothing is laid out then, and valid_
// stays false.
TokenInstallation::TokenInstallation(const std::string& folder) : folder_(root_.path() / folder) {
    if (!root_.valid()) return;
    // Children of the tests run as other users and must reach everything here.
    ::chmod(root_.path().c_str(), 0755);
    std::filesystem::create_directories(folder_ / "Tokens");
    std::filesystem::create_directories(folder_ / "Language");
    // Walks from the installation folder up to the root, leaving the root itself out, so every
    // level of a nested folder such as inst/ddd/ddd gets 0755.
    for (auto path = folder_; path != root_.path(); path = path.parent_path()) ::chmod(path.c_str(), 0755);
    Copy(std::filesystem::path(cv::testing::DistDir()) / "libcvfob.so", folder_ / "libcvfob.so");
    Copy(std::filesystem::path(cv::testing::TestBinDir()) / "token_harness", harness());

    // The stub folder and both of its files are opened to every user, so processes of other users
    // that load the stub can read the script and write the call log.
    const auto stub = root_.path() / "stub";
    std::filesystem::create_directories(stub);
    ::chmod(stub.c_str(), 0777);
    for (const char* file : {"script", "calls.log"}) {
        std::ofstream(stub / file).flush();
        ::chmod((stub / file).c_str(), 0666);
    }
    const auto log = root_.path() / "token.log";
    std::ofstream(log).flush();
    ::chmod(log.c_str(), 0666);
    // Lay out the machine-wide named objects as this user, before any child
    // of another user looks for them.
    const bool objects = sync::CreateEvent("Global\\token-test-installation", true, false) != nullptr;
    // A nonzero result from either registry call, or a failed event, leaves valid_ false.
    reg::Key logging;
    valid_ = objects && reg::Key::Create(reg::Hive::LocalMachine, kLoggingKey, logging) == 0 &&
             logging.SetString("Token", log.string()) == 0;
}

void TokenInstallation::AddPlugin(const std::string& name, const std::string& variant) const {
    Copy(std::filesystem::path(cv::testing::TestBinDir()) / "token_stubs" / (variant + ".so"),
         folder_ / "Tokens" / name);
}

void TokenInstallation::AddBuiltToken(const std::string& name) const {
    Copy(std::filesystem::path(cv::testing::DistDir()) / "Tokens" / name, folder_ / "Tokens" / name);
}

// The ofstream truncates, so each call replaces the whole script rather than adding to it.
void TokenInstallation::Script(const std::string& text) const { std::ofstream(root() / "stub" / "script") << text; }

// Each line gives pid, uid and entry point as words, and then the rest of the line, with leading
// blanks skipped, as arguments. For example, "412 1000 CVT_GetInfo a.so" gives the arguments
// "a.so".
std::vector<StubCall> TokenInstallation::Calls() const {
    std::vector<StubCall> calls;
    std::ifstream log(root() / "stub" / "calls.log");
    for (std::string line; std::getline(log, line);) {
        std::istringstream words(line);
        StubCall call;
        words >> call.pid >> call.uid >> call.entry;
        std::getline(words >> std::ws, call.arguments);
        calls.push_back(call);
    }
    return calls;
}

std::vector<StubCall> TokenInstallation::Calls(const std::string& entry) const {
    std::vector<StubCall> calls;
    for (const StubCall& call : Calls()) {
        if (call.entry == entry) calls.push_back(call);
    }
    return calls;
}

std::string TokenInstallation::LayerLog() const {
    std::ifstream log(root() / "token.log");
    return std::string(std::istreambuf_iterator<char>(log), {});
}

// Counts each matching line once, however often the text appears in it.
size_t TokenInstallation::LogLines(const std::string& text) const {
    std::istringstream log(LayerLog());
    size_t lines = 0;
    for (std::string line; std::getline(log, line);) lines += line.find(text) != std::string::npos ? 1 : 0;
    return lines;
}

// Only lines written after this call count: with 3 matching lines already present and n of 2, it
// waits until there are 5.
bool TokenInstallation::WaitForListReads(size_t n) const {
    constexpr const char* kListRead = "ProcessRequest: cmd=CVT_CMD_GETTOKENS";
    const size_t seen = LogLines(kListRead);
    return WaitFor([&] { return LogLines(kListRead) >= seen + n; });
}

// The file holds the flag word in native byte order, then the data bytes; an odd trailing hex
// digit is dropped.
void TokenInstallation::StoreObject(const std::string& name, uint32_t flags, const std::string& hexData) const {
    const auto folder = root() / "stub" / "objects";
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(&flags), sizeof flags);
    for (size_t i = 0; i + 1 < hexData.size(); i += 2) out.put(char(std::stoi(hexData.substr(i, 2), nullptr, 16)));
}

// Gives "" when the file is missing or shorter than a flag word; otherwise the flags in decimal, a
// space, and the data as Hex renders it.
std::string TokenInstallation::StoredObject(const std::string& name) const {
    std::ifstream in(root() / "stub" / "objects" / name, std::ios::binary);
    uint32_t flags = 0;
    if (!in.read(reinterpret_cast<char*>(&flags), sizeof flags)) return "";
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
    return std::to_string(flags) + " " + Hex(data);
}

void TokenInstallation::SetStubPin(const std::string& pin) const {
    std::ofstream(root() / "stub" / "pin", std::ios::trunc) << pin << "\n";
}

// Falls back to 1234 when the PIN file is missing or empty.
std::string TokenInstallation::StubPin() const {
    std::ifstream in(root() / "stub" / "pin");
    std::string pin;
    return std::getline(in, pin) ? pin : "1234";
}

// The name comes from the root, the plug-in and the raw settings bytes; it is placed under the
// server folder of that user's run folder.
std::string TokenInstallation::ServerName(const std::string& plugin, const std::string& settings, uid_t uid) const {
    const std::string name =
        cvfob::ServerName(root(), plugin, {reinterpret_cast<const uint8_t*>(settings.data()), settings.size()});
    return (cv::UserRunFolderOf(uid) / cvfob::kServerFolder / name).string();
}

std::vector<std::string> Words(const std::string& answer) {
    std::istringstream stream(answer);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

std::string FirstWord(const std::string& answer) {
    const auto words = Words(answer);
    return words.empty() ? "" : words[0];
}

// Polls every 10 ms for 6000 rounds, about a minute, then checks once more, so a condition that
// comes true during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

// A line matches only if it ends with a space followed by the path, so a longer bound path that
// merely ends in the same characters does not match. The size check keeps the start offset from
// wrapping below zero.
bool SocketBound(const std::string& path) {
    std::ifstream table("/proc/net/unix");
    for (std::string line; std::getline(table, line);) {
        if (line.size() > path.size() &&
            line.compare(line.size() - path.size() - 1, std::string::npos, " " + path) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace cv::token_test

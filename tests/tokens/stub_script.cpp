/*
 * Each lookup rereads the script and each call appends to the shared log, so a test can change the
 * script file and steer processes that are already running. Enter is what every entry point calls
 * first: it logs the call, then applies, in this order, any gate, throw, crash and status line for
 * that entry point. Directive returns the first matching script line. WriteNames packs names into
 * fixed-size slots for the list entry points.
 */
#include "tests/tokens/stub_script.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace stub {

namespace {

// A missing script gives no lines. Blank lines are dropped, so parts[0] always exists in
// Directive.
std::vector<std::vector<std::string>> ReadScript() {
    std::vector<std::vector<std::string>> lines;
    std::ifstream script(Folder() / "script");
    for (std::string line; std::getline(script, line);) {
        std::istringstream words(line);
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        if (!parts.empty()) lines.push_back(parts);
    }
    return lines;
}

void LogCall(const std::string& entry, const std::string& arguments) {
    const std::string line = std::to_string(::getpid()) + " " + std::to_string(::getuid()) + " " + entry +
                             (arguments.empty() ? "" : " " + arguments) + "\n";
    // The log is reopened for each call and written with one O_APPEND write, so lines from several
    // processes go to the end of the file.
    const int fd = ::open((Folder() / "calls.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        (void)!::write(fd, line.data(), line.size());
        ::close(fd);
    }
}

}  // namespace

std::filesystem::path Folder() {
    const char* root = std::getenv("CRYVANE_ROOT");
    // Without CRYVANE_ROOT the folder is "/stub".
    return std::filesystem::path(root != nullptr ? root : "/") / "stub";
}

// The first match wins. With an entry, the second word must equal it: "status CVT_Open 6" matches
// ("status", "CVT_Open").
std::vector<std::string> Directive(const std::string& directive, const std::string& entry) {
    for (const auto& parts : ReadScript()) {
        if (parts[0] == directive && (entry.empty() || (parts.size() > 1 && parts[1] == entry))) return parts;
    }
    return {};
}

void WriteNames(const std::vector<std::string>& names, void* buffer, int size, int* count, int* total) {
    int written = 0;
    for (const std::string& name : names) {
        // Only whole slots are written. With 32-byte slots and size 70, two names fit; the third
        // would need 96. Names are cut to 31 bytes to keep the zero.
        if ((written + 1) * kCvtNameSize > size) break;
        char* slot = static_cast<char*>(buffer) + written * kCvtNameSize;
        std::memset(slot, 0, kCvtNameSize);
        std::memcpy(slot, name.data(), std::min<size_t>(name.size(), kCvtNameSize - 1));
        ++written;
    }
    *count = written;
    *total = static_cast<int>(names.size());
}

CvtStatus Enter(const std::string& entry, const std::string& arguments) {
    LogCall(entry, arguments);
    // The gate is polled every 10 ms, and "released" is logged once it opens. It comes before
    // throw, crash and status, so a gated call can still fail after release.
    if (auto gate = Directive("gate", entry); gate.size() > 2) {
        while (!std::filesystem::exists(gate[2])) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        LogCall(entry, "released");
    }
    if (!Directive("throw", entry).empty()) throw std::runtime_error("scripted failure");
    if (!Directive("crash", entry).empty()) ::raise(SIGSEGV);
    auto status = Directive("status", entry);
    // A non-numeric code gives 0 through atoi.
    return status.size() > 2 ? std::atoi(status[2].c_str()) : CVT_OK;
}

}  // namespace stub

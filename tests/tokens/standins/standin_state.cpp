#include "tests/tokens/standins/standin_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace cv::standin {

std::filesystem::path StateFolder() {
    const char* root = std::getenv("CRYVANE_ROOT");
    // Falls back to /tmp/standins when CRYVANE_ROOT is unset.
    return std::filesystem::path(root != nullptr ? root : "/tmp") / "standins";
}

StateLock::StateLock() {
    std::error_code ignored;
    std::filesystem::create_directories(StateFolder(), ignored);
    fd_ = ::open((StateFolder() / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // Blocks until this process holds the lock exclusively.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
}

StateLock::~StateLock() {
    // Closing the descriptor releases the flock.
    if (fd_ >= 0) ::close(fd_);
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteText(const std::filesystem::path& file, const std::string& text) {
    // Unlike the fixture's WriteFile, this creates no parent folders.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::optional<std::string> TakeKnob(const std::string& name) {
    const std::filesystem::path file = StateFolder() / "knobs" / name;
    if (!std::filesystem::exists(file)) return std::nullopt;
    std::istringstream words(ReadText(file));
    long count = 0;
    std::string value;
    words >> count;
    std::getline(words >> std::ws, value);
    // A missing or unreadable count becomes 0, and at 0 the file is left unchanged. "2 1234"
    // returns "1234" and leaves "1 1234" behind.
    if (count <= 0) return std::nullopt;
    WriteText(file, std::to_string(count - 1) + " " + value);
    return value;
}

bool KnobFires(const std::string& name, const std::string& call) {
    const std::filesystem::path file = StateFolder() / "knobs" / name;
    std::istringstream words(ReadText(file));
    long count = 0;
    std::string target;
    if (!(words >> count >> target) || target != call) return false;
    // With "2 rtLock", the first rtLock rewrites the file as "1 rtLock"; the second removes it and
    // fires.
    if (count > 1) {
        WriteText(file, std::to_string(count - 1) + " " + target);
        return false;
    }
    std::filesystem::remove(file);
    return true;
}

void LogCall(const std::string& call, const std::string& arguments) {
    // The line is written before the kill check, so the killed call still appears in the log.
    std::ofstream(StateFolder() / "calls.log", std::ios::app) << ::getpid() << ' ' << call << ' ' << arguments << '\n';
    if (KnobFires("kill-at", call)) std::raise(SIGKILL);
}

}  // namespace cv::standin

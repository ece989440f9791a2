/*
 * Runs a background thread that reads the watched path once from FileToWatch.txt and then probes
 * it once per period. FileBeatCountdown turns the run of probe results into a single loss signal,
 * which runs onLost_ (by default a script runner). Start spawns the thread. Stop sets stop_ under
 * the mutex and wakes the condition variable, so Sleep returns false and the loop ends; Stop then
 * joins the thread. The destructor calls Stop.
 */
#include "cvhub/startup/file_beat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cvhub/startup/file_probe.h"
#include "script/runner.h"
#include "volume/helpers/program_context.h"

namespace cv::hub {
namespace {

constexpr size_t kMaxWatchText = 255;

CLogger& Log() { return volume::ProgramLogger(); }

// The first bytes of FileToWatch.txt; nothing (logged) when it is missing or no regular file.
std::optional<std::string> ReadWatchFile(const std::filesystem::path& path) {
    // O_NONBLOCK keeps the open itself from blocking if the name is a FIFO; the fstat check then
    // refuses anything but a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        CV_LOG(Log(), "WatchFileBeat: No FileToWatch.txt found, exiting\n");
        return std::nullopt;
    }
    struct stat status {};
    std::string bytes(kMaxWatchText, '\0');
    ssize_t length = -1;
    // A single read of at most 255 bytes is made, and only for a regular file; otherwise length
    // stays -1.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) length = ::read(fd, bytes.data(), bytes.size());
    ::close(fd);
    if (length < 0) {
        CV_LOG(Log(), "WatchFileBeat: FileToWatch.txt is not a readable file, exiting\n");
        return std::nullopt;
    }
    // The buffer is cut to the bytes actually read, so the zero padding never reaches the parser.
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

}  // namespace

// Trace: the countdown starts armed at 2. One absent probe takes it to 1 and returns false; a
// second takes it to 0, returns true and sets kResting. Further absent probes count down from
// kResting, and any present probe rearms it at 2.
bool FileBeatCountdown::Probe(bool present) {
    if (present) {
        value_ = kArmed;
        return false;
    }
    if (--value_ > 0) return false;
    value_ = kResting;
    return true;
}

std::optional<std::string> WatchedPathFromText(const std::string& bytes, std::string& why) {
    // The 255-byte cap is applied again here because callers may pass longer input.
    const std::string text = bytes.substr(0, std::min(bytes.size(), kMaxWatchText));
    // The explicit length 3 keeps the zero byte in the set, where a plain literal would end at it.
    // For example, "/tmp/f\r\nx" yields "/tmp/f"; with no terminator found, npos keeps the whole
    // text.
    const std::string path = text.substr(0, text.find_first_of(std::string("\r\n\0", 3)));
    if (path.empty()) {
        why = "WatchFileBeat: file FileToWatch.txt is empty, exiting\n";
        return std::nullopt;
    }
    if (path.front() != '/') {
        why = "WatchFileBeat: file FileToWatch.txt names no absolute path, exiting\n";
        return std::nullopt;
    }
    return path;
}

WatchFileBeat::WatchFileBeat(std::filesystem::path programFolder, std::chrono::milliseconds period, Action onLost)
    : folder_(std::move(programFolder)), period_(period), onLost_(std::move(onLost)) {
    // The default action is built only when the caller gives none. The script path is captured by
    // value, so the lambda does not reach into this object.
    if (!onLost_) {
        const std::string script = (folder_ / "LostFile.ils").string();
        onLost_ = [script] {
            CILCRunner runner(script.c_str(), &Log());
            runner.Run();
        };
    }
}

WatchFileBeat::~WatchFileBeat() { Stop(); }

void WatchFileBeat::Start() {
    // Keeps a second Start from assigning over a joinable std::thread, which would terminate the
    // program.
    if (started_) return;
    started_ = true;
    thread_ = std::thread([this] { Run(); });
}

// Also works before Start: there is no thread to join, and started_ is left alone.
void WatchFileBeat::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopped_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Waits one period; false once stopped.
bool WatchFileBeat::Sleep() {
    std::unique_lock lock(mutex_);
    // The predicate form retries spurious wake-ups. It returns true once stop_ is set, so Sleep
    // returns false; on a plain timeout it returns false, so Sleep returns true and the loop
    // probes again.
    return !stopped_.wait_for(lock, period_, [this] { return stop_; });
}

void WatchFileBeat::Run() {
    const std::optional<std::string> bytes = ReadWatchFile(folder_ / "FileToWatch.txt");
    if (!bytes) return;
    std::string why;
    const std::optional<std::string> path = WatchedPathFromText(*bytes, why);
    if (!path) {
        CV_LOG(Log(), "%s", why.c_str());
        return;
    }
    CV_LOG(Log(), "WatchFileBeat '%s' thread started\n", path->c_str());
    const bool present = ProbeFile(*path) == ProbeResult::kPresent;
    // Starting at kResting means a file missing at start cannot signal until it has been seen
    // once.
    FileBeatCountdown countdown(present);
    if (!present) {
        CV_LOG(Log(), "WatchFileBeat: file to watch '%s' does not exist, set countdown to max\n", path->c_str());
    }
    while (Sleep()) {
        CV_LOG(Log(), "Probing '%s'...\n", path->c_str());
        const bool seen = ProbeFile(*path) == ProbeResult::kPresent;
        const bool lost = countdown.Probe(seen);
        if (seen) continue;
        if (!lost) {
            CV_LOG(Log(), "File does not exist anymore but countdown (%d) is yet not expired\n", countdown.value());
            continue;
        }
        // The literal 0 is logged because, after a signal, value() already holds kResting.
        CV_LOG(Log(), "File does not exist anymore and countdown (%d) expired - signal\n", 0);
        // The action runs on the watcher thread, so a long script delays the next probe and also
        // delays the join in Stop.
        onLost_();
    }
}

}  // namespace cv::hub

#pragma once
// WatchFileBeat: watches the file named in "FileToWatch.txt" of the program's
// folder, probing it once a second, and runs the script "LostFile.ils" of
// that folder once the file has been gone on two probes in a row. It runs
// once (the program has one); a file absent from the start must first appear.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace cv::hub {

// The countdown of the watched file: 2 while it is present; each probe that
// finds it gone counts one down, and reaching 0 signals (once: the
// countdown then rests at kResting until the file is seen again).
class FileBeatCountdown {
public:
    static constexpr int kArmed = 2;
    static constexpr int kResting = 99999999;

    explicit FileBeatCountdown(bool presentAtStart) : value_(presentAtStart ? kArmed : kResting) {}

    // True when this probe signals the loss.
    bool Probe(bool present);
    int value() const { return value_; }

private:
    int value_;
};

// The watched path from the bytes of "FileToWatch.txt": the text up to the
// first CR, LF or zero byte of at most the first 255 bytes; nothing when
// that is empty or no absolute path (the reason goes to why).
std::optional<std::string> WatchedPathFromText(const std::string& bytes, std::string& why);

class WatchFileBeat {
public:
    static constexpr std::chrono::milliseconds kPeriod{1000};
    using Action = std::function<void()>;

    // onLost runs where the file's loss is signalled (by default the script
    // "LostFile.ils" of the program's folder).
    explicit WatchFileBeat(std::filesystem::path programFolder, std::chrono::milliseconds period = kPeriod,
                           Action onLost = {});
    ~WatchFileBeat();
    WatchFileBeat(const WatchFileBeat&) = delete;
    WatchFileBeat& operator=(const WatchFileBeat&) = delete;

    // Starts the watcher thread; only the first call does.
    void Start();
    // Stops it and waits for it.
    void Stop();

private:
    void Run();
    bool Sleep();

    std::filesystem::path folder_;
    std::chrono::milliseconds period_;
    Action onLost_;
    std::mutex mutex_;
    std::condition_variable stopped_;
    bool stop_ = false;
    bool started_ = false;
    std::thread thread_;
};

}  // namespace cv::hub

#pragma once
// One read on a thread of its own, so that the disk reads a batch while the
// caller writes and syncs the one before; joined before its buffer is used
// and before it goes out of scope. Without a thread the read runs at once.
#include <system_error>
#include <thread>

namespace cv::volume {

// `Result` is the read's outcome; a default-made one means success.
template <typename Result>
class BackgroundRead {
public:
    BackgroundRead() = default;
    ~BackgroundRead() { Join(); }
    BackgroundRead(const BackgroundRead&) = delete;
    BackgroundRead& operator=(const BackgroundRead&) = delete;

    template <typename Read>
    void Start(Read read) {
        Join();
        try {
            thread_ = std::thread([this, read] { result_ = read(); });
        } catch (const std::system_error&) {
            result_ = read();
        }
    }
    // The result of the read started last (a default one when none was).
    Result Join() {
        if (thread_.joinable()) thread_.join();
        const Result result = result_;
        result_ = Result{};
        return result;
    }

private:
    std::thread thread_;
    Result result_{};
};

}  // namespace cv::volume

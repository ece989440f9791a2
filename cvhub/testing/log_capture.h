#pragma once
// Tests of the management program read what it logs: while a LogCapture
// lives, the program log goes to a private temporary file.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "rtlib/logger.h"
#include "volume/helpers/program_context.h"

namespace cv::hub::testing {

class LogCapture {
public:
    explicit LogCapture(CLogger& logger = volume::ProgramLogger()) : logger_(logger) {
        static std::atomic<int> counter{0};
        path_ = std::filesystem::temp_directory_path() /
                ("cvhub-log-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".log");
        logger_.Init(true, path_.string());
    }
    ~LogCapture() {
        logger_.Init(false, "");
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string Text() const {
        std::ifstream in(path_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Contains(const std::string& text) const { return Text().find(text) != std::string::npos; }
    // How often the text occurs.
    size_t Count(const std::string& text) const {
        const std::string all = Text();
        size_t count = 0;
        for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++count;
        return count;
    }

private:
    CLogger& logger_;
    std::filesystem::path path_;
};

}  // namespace cv::hub::testing

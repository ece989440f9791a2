#pragma once
// Turns the driver log on into a fresh file for one test and reads it back.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cvdrv/log/driver_log.h"
#include "platform/kernel/work_queue.h"

namespace cvdrv::testing {

class LogCapture {
public:
    LogCapture() {
        char pattern[] = "/tmp/cvdrv-log-XXXXXX";
        folder_ = mkdtemp(pattern);
        file_ = folder_ / "driver.log";
        const std::string path = file_.string();
        LogInitialize(true, u"\\??\\" + std::u16string(path.begin(), path.end()));
    }
    ~LogCapture() {
        LogTerminate();
        std::filesystem::remove_all(folder_);
    }
    // Everything logged so far, once the writers have caught up.
    std::string Text() const {
        cv::kernel::FlushWorkQueue();
        std::ifstream in(file_, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    const std::filesystem::path& file() const { return file_; }

private:
    std::filesystem::path folder_;
    std::filesystem::path file_;
};

}  // namespace cvdrv::testing

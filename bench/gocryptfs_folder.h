#pragma once
// A gocryptfs file system mounted for the disk benchmark's reference rows:
// its cipher folder and mount point in a folder of the benchmark's own.
#include <filesystem>
#include <string>

namespace cv::bench {

class GocryptfsFolder {
public:
    // Creates and mounts; mounted() tells whether it worked, error() why not.
    explicit GocryptfsFolder(const std::filesystem::path& under);
    ~GocryptfsFolder();
    GocryptfsFolder(const GocryptfsFolder&) = delete;
    GocryptfsFolder& operator=(const GocryptfsFolder&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    const std::filesystem::path& folder() const { return plain_; }

private:
    std::filesystem::path cipher_, plain_, password_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace cv::bench

#pragma once
// Test helper: a FILE* whose text the test reads back (stderr of the steps).
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cv::test {

class CapturedStream {
public:
    CapturedStream() : stream_(::open_memstream(&buffer_, &size_)) {}
    ~CapturedStream() {
        std::fclose(stream_);
        std::free(buffer_);
    }
    CapturedStream(const CapturedStream&) = delete;
    CapturedStream& operator=(const CapturedStream&) = delete;

    std::FILE* stream() const { return stream_; }
    std::string Text() {
        std::fflush(stream_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    size_t size_ = 0;
    std::FILE* stream_;
};

}  // namespace cv::test

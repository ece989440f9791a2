#pragma once
// Inside a header operation a failure is raised as its status code and turned
// into the return value at the operation's boundary.
namespace cv::volume {

struct HeaderError {
    int code;
};

[[noreturn]] inline void Raise(int code) { throw HeaderError{code}; }

}  // namespace cv::volume

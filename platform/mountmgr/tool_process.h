#pragma once
// Running the system's own tools for the mount manager (mount helpers, mkfs),
// as root, with arguments passed as they are: no shell ever reads them.
#include <cstddef>
#include <string>
#include <system_error>
#include <vector>

namespace cv {

struct ToolRun {
    int exit_status = -1;  // -1 when the tool did not end by itself (killed by a signal)
    std::string output;    // standard output and error, when captured
};

// Runs argv[0] (an absolute path) with a plain environment, standard input
// from /dev/null, and waits for it. With `capture`, standard output and error
// are collected (at most `limit` bytes kept; the rest is read and dropped);
// without, output goes to /dev/null and error stays the caller's. An error
// only when the tool could not be started.
std::error_code RunTool(const std::vector<std::string>& argv, bool capture, size_t limit, ToolRun& run);

// The tool's absolute path in the system's program folders (/sbin, /usr/sbin,
// /bin, /usr/bin), or empty when it is not installed.
std::string FindTool(const std::string& name);

}  // namespace cv

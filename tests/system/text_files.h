#pragma once
// Whole files as text, for the tests' checks of what a disk holds.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace cv::system_test {

// The file's bytes; empty when it cannot be read.
inline std::string Text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the file's bytes; false when they did not all reach it.
inline bool WriteText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return bool(out);
}

}  // namespace cv::system_test

#pragma once
// Reading back what a logger wrote.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace cv::testing {

inline std::vector<std::string> ReadLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line with the header cut off: everything after the header's end marker.
inline std::string TextAfter(const std::string& line, const std::string& marker) {
    const size_t at = line.find(marker);
    return at == std::string::npos ? std::string() : line.substr(at + marker.size());
}

// Whether the text has the shape: '#' stands for any digit, every other
// character for itself.
inline bool MatchesShape(const std::string& text, const std::string& shape) {
    if (text.size() != shape.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool ok = shape[i] == '#' ? text[i] >= '0' && text[i] <= '9' : text[i] == shape[i];
        if (!ok) return false;
    }
    return true;
}

}  // namespace cv::testing

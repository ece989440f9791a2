#pragma once
// A service's "ImagePath" is a command line, as on Windows: the program path,
// in double quotes when it holds blanks, followed by its arguments.
#include <string>
#include <string_view>
#include <vector>

namespace cv::svc {

// Program path in quotes, then each argument (quoted when it holds a blank).
std::string JoinCommandLine(const std::vector<std::string>& words);

// Splits at blanks and tabs outside double quotes; quotes group and are
// dropped. False for an unterminated quote or an empty line.
bool SplitCommandLine(std::string_view line, std::vector<std::string>& words);

}  // namespace cv::svc
